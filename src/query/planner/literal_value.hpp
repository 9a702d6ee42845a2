// LiteralValue: a constant of an expression. Its kind is the index of the
// payload's alternative, numbered as `Kind` lists them (the one-byte tag).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vyk::sql {

struct LiteralValue {
    enum class Kind : std::uint8_t { Null, Int32, Int64, Float64, Utf8, Boolean, Binary };

    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Bytes = std::vector<std::uint8_t>;
    using Payload = std::variant<Null, std::int32_t, std::int64_t, double, std::string, bool, Bytes>;

    Payload value;

    // Named constructors: they keep, say, a string literal from turning into
    // a bool.
    static LiteralValue null() { return {Null{}}; }
    static LiteralValue int32(std::int32_t v) { return {v}; }
    static LiteralValue int64(std::int64_t v) { return {v}; }
    static LiteralValue float64(double v) { return {v}; }
    static LiteralValue utf8(std::string v) { return {std::move(v)}; }
    static LiteralValue boolean(bool v) { return {v}; }
    static LiteralValue binary(Bytes v) { return {std::move(v)}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }

    bool operator==(const LiteralValue&) const = default;
};

}  // namespace vyk::sql
