// JsonReader: a strict pull reader over one JSON text (RFC 8259).
//
// The catalogue records and the snapshot files are decoded straight from the
// text, value by value, so that a reader can refuse a repeated or missing
// field with the exact position where reading stopped. Every failure is
// `Serialization` with the text "{message} at line {L} column {C}": L counts
// from 1, C is the number of bytes of line L read so far, the offending byte
// included (so an empty text fails at line 1 column 0).
//
// Invariants: strings are checked to be UTF-8 and unescaped (surrogate pairs
// joined, lone surrogates refused); containers that the caller decodes nest at
// most kMaxDepth levels; a value the caller skips is consumed with a heap
// stack of brackets, never by recursion, so any nesting depth costs memory in
// proportion to the input and no stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vyk {

class JsonReader {
public:
    enum class Kind { Null, True, False, Number, String, Array, Object };

    // Levels of arrays and objects that callers may decode, the outermost
    // record counting as the first.
    static constexpr size_t kMaxDepth = 127;

    explicit JsonReader(std::string_view text) : text_(text) {}

    // Skips whitespace and classifies the next value without consuming it.
    Result<Kind> peek();

    // Each consumes one value of its kind; the caller has peeked it.
    Result<std::string> read_string();
    // A non-negative integer literal of at most `max`; `type_name` ("u64")
    // names the target in refusals.
    Result<uint64_t> read_unsigned(uint64_t max, std::string_view type_name);
    Result<bool> read_bool();
    Status read_null();

    // Container iteration. After begin_array, next_element answers true while
    // another element follows and false once the closing bracket is consumed.
    // After begin_object, next_key answers each member name (the colon
    // consumed), and an empty optional after the closing brace.
    Status begin_array();
    Result<bool> next_element();
    Status begin_object();
    Result<std::optional<std::string>> next_key();

    Status skip_value();

    // Only whitespace may follow the value read.
    Status finish();

    // Refusals, positioned where reading stopped.
    EngineError error(std::string_view message) const;
    // Consumes the value at the cursor and refuses it as not `expected`.
    EngineError invalid_type(std::string_view expected);
    EngineError invalid_length(size_t found, std::string_view expected) const;

private:
    struct Number {
        std::string_view text;
        bool negative;
        bool integral;
    };

    EngineError error_at(size_t offset, std::string_view message) const;
    void skip_whitespace();
    bool at_end() const { return pos_ >= text_.size(); }
    Status expect_literal(std::string_view word);
    Result<Number> scan_number();
    Status append_escape(std::string& out);
    Result<uint32_t> read_hex4();
    Status skip_scalar(Kind kind);
    Result<std::string> read_key();
    // Consumes `closer` (answering false) or the comma before the next item.
    Result<bool> next_item(char closer);
    Status enter();

    std::string_view text_;
    size_t pos_ = 0;
    // One flag per container being decoded: whether its first item was read.
    std::vector<bool> started_;
};

}  // namespace vyk
