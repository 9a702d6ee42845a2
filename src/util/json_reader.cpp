/*
 * Pulls JSON values one at a time from `text_`: a caller peeks the kind of the next value, calls
 * the matching read or begin method, walks containers with next_element or next_key until they
 * return false, and finally calls finish to reject trailing text. `pos_` only moves forward.
 * `started_` holds one flag per open container, telling whether an item has been read in it, which
 * decides whether a comma must come first. Errors name a 1-based line and column. skip_value steps
 * over any value with its own stack instead of recursion.
 */
#include "util/json_reader.hpp"

#include <algorithm>
#include <charconv>

#include "util/utf8.hpp"

namespace vyk {

namespace {

// ASCII digits only, independent of locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Encodes a code point in 1 to 4 bytes: U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
}

}  // namespace

EngineError JsonReader::error_at(size_t offset, std::string_view message) const {
    offset = std::min(offset, text_.size());
    const std::string_view read = text_.substr(0, offset);
    const size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
    const size_t last_feed = read.rfind('\n');
    const size_t column = last_feed == std::string_view::npos ? offset : offset - last_feed - 1;
    return err::Serialization{concat({message, " at line ", std::to_string(line), " column ",
                                      std::to_string(column)})};
}

EngineError JsonReader::error(std::string_view message) const { return error_at(pos_, message); }

EngineError JsonReader::invalid_length(size_t found, std::string_view expected) const {
    return error(concat({"invalid length ", std::to_string(found), ", expected ", expected}));
}

// Consumes the offending value to describe it (the number's text, the string's contents) and
// reports at its first character; an error met while reading that value is returned instead.
EngineError JsonReader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) return kind.error();
    const size_t start = pos_;
    std::string found;
    switch (*kind) {
        case Kind::Null: found = "null"; break;
        case Kind::True: found = "boolean `true`"; break;
        case Kind::False: found = "boolean `false`"; break;
        case Kind::Array: found = "sequence"; break;
        case Kind::Object: found = "map"; break;
        case Kind::Number: {
            auto number = scan_number();
            if (!number) return number.error();
            found = concat({number->integral ? "integer `" : "floating point `", number->text, "`"});
            break;
        }
        case Kind::String: {
            auto text = read_string();
            if (!text) return text.error();
            found = concat({"string \"", *text, "\""});
            break;
        }
    }
    return error_at(start + 1, concat({"invalid type: ", found, ", expected ", expected}));
}

// Only JSON's four whitespace bytes are skipped.
void JsonReader::skip_whitespace() {
    while (!at_end()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

// Decides from the first byte alone and consumes nothing, so "nope" peeks as Null and fails later
// in expect_literal.
Result<JsonReader::Kind> JsonReader::peek() {
    skip_whitespace();
    if (at_end()) return fail(error("EOF while parsing a value"));
    const char c = text_[pos_];
    switch (c) {
        case 'n': return Kind::Null;
        case 't': return Kind::True;
        case 'f': return Kind::False;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default:
            if (c == '-' || is_digit(c)) return Kind::Number;
            return fail(error_at(pos_ + 1, "expected value"));
    }
}

// "nul" at the end of text gives an EOF error at the end; "nulx" gives "expected ident" at the
// 'x'.
Status JsonReader::expect_literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
        if (pos_ + i >= text_.size()) return fail(error_at(text_.size(), "EOF while parsing a value"));
        if (text_[pos_ + i] != word[i]) return fail(error_at(pos_ + i + 1, "expected ident"));
    }
    pos_ += word.size();
    return {};
}

// Checks JSON number syntax (optional minus, one 0 or digits not led by 0, optional fraction,
// optional exponent) without converting; it keeps the text and whether it is integral. "01" fails
// at the '1', and "1." fails after the dot.
Result<JsonReader::Number> JsonReader::scan_number() {
    const size_t start = pos_;
    Number number{{}, false, true};
    auto digits = [&]() -> Status {
        if (at_end()) return fail(error("EOF while parsing a value"));
        if (!is_digit(text_[pos_])) return fail(error_at(pos_ + 1, "invalid number"));
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
        return {};
    };
    // The caller peeked a '-' or a digit here, so pos_ is in range.
    if (text_[pos_] == '-') {
        number.negative = true;
        ++pos_;
    }
    if (!at_end() && text_[pos_] == '0') {
        ++pos_;
        if (!at_end() && is_digit(text_[pos_])) return fail(error_at(pos_ + 1, "invalid number"));
    } else {
        VYK_TRY(digits());
    }
    if (!at_end() && text_[pos_] == '.') {
        ++pos_;
        number.integral = false;
        VYK_TRY(digits());
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        number.integral = false;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        VYK_TRY(digits());
    }
    number.text = text_.substr(start, pos_ - start);
    return number;
}

Result<uint32_t> JsonReader::read_hex4() {
    // Fewer than four bytes left gives an EOF error at the end of text.
    if (text_.size() - pos_ < 4) return fail(error_at(text_.size(), "EOF while parsing a string"));
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_];
        uint32_t digit;
        if (is_digit(c)) digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return fail(error_at(pos_ + 1, "invalid escape"));
        // "00e9" accumulates to 0xE9.
        value = value * 16 + digit;
        ++pos_;
    }
    return value;
}

Status JsonReader::append_escape(std::string& out) {
    if (at_end()) return fail(error("EOF while parsing a string"));
    const char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return fail(error("invalid escape"));
    }
    VYK_ASSIGN(uint32_t cp, read_hex4());
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone trailing surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // substr near the end yields fewer than two bytes, which also fails the comparison.
        if (text_.substr(pos_, 2) != "\\u") return fail(error("lone leading surrogate in hex escape"));
        pos_ += 2;
        VYK_ASSIGN(uint32_t low, read_hex4());
        if (low < 0xDC00 || low > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
}

Result<std::string> JsonReader::read_string() {
    ++pos_;  // the opening quote, peeked by the caller
    std::string out;
    for (;;) {
        const size_t run_start = pos_;
        while (!at_end()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            // A run stops at a quote, a backslash or a control byte; bytes of 0x80 and above stay
            // in the run.
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        // A run ends at an ASCII byte, so a well-formed sequence never spans
        // two runs.
        const std::string_view run = text_.substr(run_start, pos_ - run_start);
        if (!is_valid_utf8(run)) return fail(error("invalid unicode code point"));
        out += run;
        if (at_end()) return fail(error("EOF while parsing a string"));
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        // Only a control byte can be left here.
        if (c != '\\') {
            return fail(error_at(pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string"));
        }
        ++pos_;
        VYK_TRY(append_escape(out));
    }
}

// Floats, negatives (even "-0"), values over `max` and anything from_chars rejects, such as
// overflow past 64 bits, are all reported at the number's first character.
Result<uint64_t> JsonReader::read_unsigned(uint64_t max, std::string_view type_name) {
    VYK_ASSIGN(Kind kind, peek());
    if (kind != Kind::Number) return fail(invalid_type(type_name));
    const size_t start = pos_;
    VYK_ASSIGN(Number number, scan_number());
    if (!number.integral) {
        return fail(error_at(start + 1, concat({"invalid type: floating point `", number.text,
                                                "`, expected ", type_name})));
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
    if (number.negative || ec != std::errc() || value > max) {
        return fail(error_at(start + 1, concat({"invalid value: integer `", number.text,
                                                "`, expected ", type_name})));
    }
    return value;
}

Result<bool> JsonReader::read_bool() {
    VYK_ASSIGN(Kind kind, peek());
    if (kind == Kind::True || kind == Kind::False) {
        VYK_TRY(expect_literal(kind == Kind::True ? "true" : "false"));
        return kind == Kind::True;
    }
    return fail(invalid_type("a boolean"));
}

Status JsonReader::read_null() { return expect_literal("null"); }

// The bracket is consumed without being checked, so the caller must have peeked the right kind;
// false marks a container with no item read yet.
Status JsonReader::enter() {
    if (started_.size() >= kMaxDepth) return fail(error_at(pos_ + 1, "recursion limit exceeded"));
    ++pos_;
    started_.push_back(false);
    return {};
}

Status JsonReader::begin_array() { return enter(); }

Status JsonReader::begin_object() { return enter(); }

// "[]" returns false at once; in "[1 2]" the '2' gives "expected `,` or `]`"; in "[1,]" the ']'
// after the comma is a trailing comma.
Result<bool> JsonReader::next_item(char closer) {
    const bool in_array = closer == ']';
    skip_whitespace();
    if (at_end()) return fail(error(in_array ? "EOF while parsing a list" : "EOF while parsing an object"));
    if (text_[pos_] == closer) {
        ++pos_;
        started_.pop_back();
        return false;
    }
    if (started_.back()) {
        if (text_[pos_] != ',') {
            return fail(error_at(pos_ + 1, in_array ? "expected `,` or `]`" : "expected `,` or `}`"));
        }
        ++pos_;
        skip_whitespace();
        if (!at_end() && text_[pos_] == closer) return fail(error_at(pos_ + 1, "trailing comma"));
    }
    started_.back() = true;
    return true;
}

Result<bool> JsonReader::next_element() { return next_item(']'); }

// Consumes the key and its colon, leaving the value for the caller.
Result<std::string> JsonReader::read_key() {
    skip_whitespace();
    if (at_end()) return fail(error("EOF while parsing an object"));
    if (text_[pos_] != '"') return fail(error_at(pos_ + 1, "key must be a string"));
    VYK_ASSIGN(std::string key, read_string());
    skip_whitespace();
    if (at_end()) return fail(error("EOF while parsing an object"));
    if (text_[pos_] != ':') return fail(error_at(pos_ + 1, "expected `:`"));
    ++pos_;
    return key;
}

Result<std::optional<std::string>> JsonReader::next_key() {
    VYK_ASSIGN(bool more, next_item('}'));
    if (!more) return std::nullopt;
    return read_key();
}

// Containers are not handled here; skip_value never passes them.
Status JsonReader::skip_scalar(Kind kind) {
    switch (kind) {
        case Kind::Null: return expect_literal("null");
        case Kind::True: return expect_literal("true");
        case Kind::False: return expect_literal("false");
        case Kind::Number: {
            VYK_TRY(scan_number());
            return {};
        }
        case Kind::String: {
            VYK_TRY(read_string());
            return {};
        }
        case Kind::Array:
        case Kind::Object: break;
    }
    return {};
}

// Each pass of the outer loop consumes one value. An empty container closes at once; otherwise its
// closer is pushed and, for an object, its first key is read.
Status JsonReader::skip_value() {
    // The closing bracket of every container entered but not yet left.
    std::vector<char> closers;
    for (;;) {
        VYK_ASSIGN(Kind kind, peek());
        if (kind == Kind::Array || kind == Kind::Object) {
            const char closer = kind == Kind::Array ? ']' : '}';
            ++pos_;
            skip_whitespace();
            // At the end of text the closer is pushed anyway, so the next peek reports EOF.
            if (at_end() || text_[pos_] != closer) {
                closers.push_back(closer);
                if (closer == '}') VYK_TRY(read_key());
                continue;
            }
            ++pos_;
        } else {
            VYK_TRY(skip_scalar(kind));
        }
        // A value ended: leave every container that ends with it.
        for (;;) {
            if (closers.empty()) return {};
            const bool in_array = closers.back() == ']';
            skip_whitespace();
            if (at_end()) return fail(error(in_array ? "EOF while parsing a list" : "EOF while parsing an object"));
            const char c = text_[pos_];
            if (c == closers.back()) {
                ++pos_;
                closers.pop_back();
                continue;
            }
            if (c != ',') return fail(error_at(pos_ + 1, in_array ? "expected `,` or `]`" : "expected `,` or `}`"));
            ++pos_;
            if (!in_array) VYK_TRY(read_key());
            break;
        }
    }
}

// Whitespace may follow the value, but nothing else may.
Status JsonReader::finish() {
    skip_whitespace();
    if (!at_end()) return fail(error_at(pos_ + 1, "trailing characters"));
    return {};
}

}  // namespace vyk
