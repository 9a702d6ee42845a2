// Builders: append values one by one, then `finish` into an immutable Array.
// A builder can be reused after finish; it starts empty again.
//
// Also here: arrays made whole at once (a struct from its children, an array
// of one repeated value, an all-null array of any type).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "columnar/array.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

// Tracks validity bits; the bitmap is kept only when a null was appended.
class ValidityBuilder {
public:
    void append(bool valid);
    void reserve(size_t n) { bits_.reserve(bitmap_bytes(n)); }
    size_t length() const { return length_; }
    BufferRef finish();

private:
    BufferBuilder bits_;
    size_t length_ = 0;
    size_t nulls_ = 0;
};

template <class T>
class PrimitiveBuilder {
public:
    explicit PrimitiveBuilder(DataType type, size_t capacity = 0) : type_(std::move(type)) { reserve(capacity); }

    void reserve(size_t n) {
        values_.reserve(n * sizeof(T));
        validity_.reserve(n);
    }
    void append(T value) {
        values_.append_value(value);
        validity_.append(true);
    }
    void append_null() {
        values_.append_value(T{});
        validity_.append(false);
    }
    void append_optional(const std::optional<T>& value) { value ? append(*value) : append_null(); }
    size_t length() const { return validity_.length(); }

    ArrayRef finish() {
        size_t n = validity_.length();
        return Array::make(type_, n, validity_.finish(), {values_.finish()});
    }

private:
    DataType type_;
    BufferBuilder values_;
    ValidityBuilder validity_;
};

class BooleanBuilder {
public:
    explicit BooleanBuilder(size_t capacity = 0) { reserve(capacity); }
    void reserve(size_t n) {
        bits_.reserve(bitmap_bytes(n));
        validity_.reserve(n);
    }
    void append(bool value);
    void append_null();
    size_t length() const { return validity_.length(); }
    ArrayRef finish();

private:
    BufferBuilder bits_;
    ValidityBuilder validity_;
};

// Builds Binary or Utf8 arrays (32-bit offsets). The caller appends valid
// UTF-8 to a Utf8 builder; `finish` fails when the bytes outgrow the offsets.
class BinaryBuilder {
public:
    explicit BinaryBuilder(DataType type = TypeId::Binary, size_t item_capacity = 0, size_t data_capacity = 0);
    void append(std::string_view value);
    void append_null();
    size_t length() const { return validity_.length(); }
    Result<ArrayRef> finish();

private:
    void push_offset();

    DataType type_;
    BufferBuilder offsets_;
    BufferBuilder data_;
    ValidityBuilder validity_;
};

// A struct array over children of the fields' types, all of `length` rows;
// `validity` may be null (no struct-level nulls).
Result<ArrayRef> make_struct_array(const DataType& type, std::vector<ArrayRef> children, BufferRef validity = nullptr);

// A single value of some type: null, or the value in its widest C form
// (signed integers, dates and timestamps as int64, unsigned as uint64,
// floats as double, Binary and Utf8 as bytes).
struct Scalar {
    DataType type;
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string> value;
    bool is_null() const { return std::holds_alternative<std::monostate>(value); }
};

// `length` rows of every type, all null.
ArrayRef make_null_array(const DataType& type, size_t length);
// `length` rows holding the scalar; fails when the value does not fit its type.
Result<ArrayRef> make_repeated_array(const Scalar& scalar, size_t length);

}  // namespace vyk::columnar
