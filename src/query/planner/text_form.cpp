/*
 * Renders literals and logical expressions as one-line text by visiting their variants and
 * recursing into children. String payloads and names go through quote_text and Float64 payloads
 * through float_text, so those two fix how every such leaf looks. append_list renders a vector by
 * calling the matching text_form overload on each item, which is how argument and IN lists of
 * expressions recurse.
 */
#include "query/planner/text_form.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/overloaded.hpp"

namespace vyk::sql {

namespace {

// The plain space is the only space separator written as itself; any other space separator, such
// as a no-break space, falls into the escaped categories below and returns false.
bool is_printable(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_escaped_code_point(std::string& out, UChar32 c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
}

// T must have a text_form overload; commas separate items, and an empty vector gives "[]".
template <class T>
void append_list(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += text_form(items[i]);
    }
    out += ']';
}

}  // namespace

std::string text_form(const LiteralValue& value) {
    return std::visit(
        Overloaded{
            [](const LiteralValue::Null&) { return std::string("Null"); },
            [](std::int32_t v) { return "Int32(" + std::to_string(v) + ")"; },
            [](std::int64_t v) { return "Int64(" + std::to_string(v) + ")"; },
            [](double v) { return "Float64(" + float_text(v) + ")"; },
            [](const std::string& v) { return "Utf8(" + quote_text(v) + ")"; },
            [](bool v) { return std::string(v ? "Boolean(true)" : "Boolean(false)"); },
            [](const LiteralValue::Bytes& v) {
                // Each byte is written as a decimal number, so the bytes 1, 2, 255 give Binary([1,
                // 2, 255]).
                std::string out = "Binary([";
                for (size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += std::to_string(v[i]);
                }
                return out + "])";
            },
        },
        value.value);
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT advances i past one whole sequence and sets c negative when the bytes are
        // ill-formed; `start` keeps the sequence's first byte so the original bytes can be copied
        // below.
        U8_NEXT(bytes, i, length, c);
        // `continue` here moves on to the next code point of the while loop, so these six escapes
        // skip the checks below.
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0) {
            append_escaped_code_point(out, 0xFFFD);  // an ill-formed sequence
        } else if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
            append_escaped_code_point(out, c);
        } else {
            // A printable code point is copied as its original UTF-8 bytes, so a multi-byte
            // character stays one unit of text.
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    out += '"';
    return out;
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    const double magnitude = std::fabs(value);
    // Zero takes the positional branch whatever its sign, so 0.0 becomes "0.0" and -0.0 becomes
    // "-0.0". The exponent branch only sees exponents of -5 or below, or 16 or above, so the
    // exponent always has a non-zero digit and find_first_not_of never returns npos.
    if (value != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        // to_chars writes "1.5e-07" or "1e+16"; the text form has neither the
        // sign of a positive exponent nor its leading zeros.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        std::string text(buf, end);
        const size_t e = text.find('e');
        std::string exponent = text.substr(e + 1);
        const bool negative = exponent[0] == '-';
        const size_t digits = exponent.find_first_not_of("+-0");
        // Trace: 1.5e-7 comes out of to_chars as "1.5e-07"; the exponent "-07" is negative and its
        // first digit other than a sign or zero is '7', giving "1.5e-7". 1e16 gives "1e+16",
        // exponent "+16", result "1e16".
        return text.substr(0, e + 1) + (negative ? "-" : "") + exponent.substr(digits);
    }
    // to_chars without a precision writes the shortest digits that read back to the same double; a
    // whole number such as 2.0 comes out as "2" and gets ".0" below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Each name is quoted with quote_text; an empty vector gives "[]".
std::string text_form(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quote_text(names[i]);
    }
    return out + "]";
}

std::string text_form(const LogicalExpr& expr) {
    using E = LogicalExpr;
    return std::visit(
        Overloaded{
            [](const E::Column& c) { return "Column(" + quote_text(c.name) + ")"; },
            [](const E::Literal& l) { return "Literal(" + text_form(l.value) + ")"; },
            [](const E::BinaryOp& b) {
                // Operator and scalar-function enums are written by debug_name as bare names such
                // as Gt, while the name of a Function is a quoted string.
                std::string out = "BinaryOp { left: " + text_form(*b.left);
                out += ", op: ";
                out += debug_name(b.op);
                out += ", right: " + text_form(*b.right);
                return out + " }";
            },
            [](const E::Function& f) {
                std::string out = "Function { name: " + quote_text(f.name) + ", args: ";
                append_list(out, f.args);
                return out + " }";
            },
            [](const E::ScalarFunc& f) {
                std::string out = "ScalarFunc { func: ";
                out += debug_name(f.func);
                out += ", args: ";
                append_list(out, f.args);
                return out + " }";
            },
            [](const E::IsNull& n) { return "IsNull(" + text_form(*n.operand) + ")"; },
            [](const E::IsNotNull& n) { return "IsNotNull(" + text_form(*n.operand) + ")"; },
            [](const E::InList& in) {
                std::string out = "InList { expr: " + text_form(*in.expr) + ", list: ";
                append_list(out, in.list);
                out += in.negated ? ", negated: true }" : ", negated: false }";
                return out;
            },
        },
        expr.node);
}

}  // namespace vyk::sql
