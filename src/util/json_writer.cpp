/*
 * Builds JSON text in one string as values are written. begin_value puts a comma and, in the
 * pretty layout, a line break before each item, using one flag per open container, while
 * after_key_ lets a member's value follow its colon directly. Each begin needs its end, and key
 * must precede each member value.
 */
#include "util/json_writer.hpp"

#include <charconv>

namespace vyk {

void JsonWriter::new_line(size_t depth) {
    if (layout_ == Layout::Compact) return;
    out_ += '\n';
    out_.append(2 * depth, ' ');
}

// Indentation is the count of open containers, so a member of a top-level object gets two spaces.
void JsonWriter::begin_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    new_line(has_items_.size());
}

void JsonWriter::open(char bracket) {
    begin_value();
    out_ += bracket;
    has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    // A container that got no item closes right after its opening bracket, giving "{}" or "[]".
    if (had_items) new_line(has_items_.size());
    out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
    string(name);
    out_ += layout_ == Layout::Pretty ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    begin_value();
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out_ += "\\u00";
                    out_ += kHex[byte >> 4];
                    out_ += kHex[byte & 0xF];
                } else {
                    out_ += c;
                }
        }
    }
    out_ += '"';
}

void JsonWriter::boolean(bool value) {
    begin_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    begin_value();
    out_ += "null";
}

void JsonWriter::number(uint64_t value) {
    begin_value();
    // Twenty characters hold the largest 64-bit value, so to_chars cannot run out of room.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
}

}  // namespace vyk
