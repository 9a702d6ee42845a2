// JsonWriter: writes JSON text in one of two fixed layouts.
//
// Compact: no whitespace at all. Pretty: every member and element on a line
// of its own, indented by two spaces per level of nesting, ": " after a
// member name, "{}" and "[]" for empty containers, and no line feed after
// the last closing bracket.
//
// Strings are written as given: a double quote and a backslash are escaped
// with a backslash, 0x08, 0x09, 0x0A, 0x0C and 0x0D become \b, \t, \n, \f,
// \r, every other byte below 0x20 becomes \u00 and two lowercase hex digits,
// and all other bytes (0x7F, "/" and non-ASCII ones included) pass unchanged.
// Writing cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

class JsonWriter {
public:
    enum class Layout { Compact, Pretty };

    explicit JsonWriter(Layout layout) : layout_(layout) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The next value written is this member's value.
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void number(uint64_t value);
    void null();

    std::string take() && { return std::move(out_); }

private:
    void begin_value();
    void open(char bracket);
    void close(char bracket);
    void new_line(size_t depth);

    Layout layout_;
    std::string out_;
    // One flag per open container: whether it holds an item yet.
    std::vector<bool> has_items_;
    bool after_key_ = false;
};

}  // namespace vyk
