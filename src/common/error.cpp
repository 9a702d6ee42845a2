// Display and Debug forms of EngineError.
//
// Each variant is described once, as its ordered list of fields; the Display
// template table and the Debug renderer both work from that list, so a field
// order can never differ between the two forms.
#include "common/error.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/overloaded.hpp"

namespace vyk {

namespace {

using FieldValue = std::variant<const std::string*, double, const source::IoError*,
                                const source::ArrowError*, const source::ParquetError*>;

// One described value of a variant. Its name is printed only in the Struct debug form; Tuple
// variants use the label "0".
struct Field {
    const char* name;
    FieldValue value;
};

// Unit prints the bare variant name, Tuple one value in parentheses, and Struct named fields in
// braces.
enum class Shape { Unit, Tuple, Struct };

// Built afresh for each display or debug call; the string and source fields point into the error's
// payload, so it must not outlive the error.
struct Description {
    Shape shape;
    std::vector<Field> fields;
};

// Indexed by the payload's variant index, so entries must stay in the exact order of
// EngineError::Payload.
constexpr std::array<const char*, 30> kNames = {
    "Storage", "Schema", "Arrow", "Parquet", "Io", "TableNotFound", "KeyNotFound",
    "TypeMismatch", "ConstraintViolation", "Serialization", "NotImplemented", "SqlParse",
    "SqlExecution", "SqlNotSupported", "TransactionConflict", "TransactionAborted",
    "InvalidOperation", "IndexAlreadyExists", "IndexNotFound", "Wal", "CheckpointFailed",
    "RecoveryFailed", "Encryption", "Gpu", "CallableNotFound", "DuplicateCallable",
    "InvalidArguments", "LockPoisoned", "PerformanceRegression", "Network"};

// Also indexed by variant index. Each {} takes the next described field in order, so TypeMismatch
// fills expected and then actual.
constexpr std::array<const char*, 30> kTemplates = {
    "storage error: {}",
    "schema error: {}",
    "arrow error: {}",
    "parquet error: {}",
    "io error: {}",
    "table '{}' not found",
    "key not found",
    "type mismatch: expected {}, got {}",
    "constraint violation: {}",
    "serialization error: {}",
    "not implemented: {}",
    "SQL parse error: {}\nSQL: {}",
    "SQL execution error: {}\nContext: {}",
    "SQL feature not supported: {}\nHint: {}",
    "transaction conflict: {}",
    "transaction aborted: {}",
    "invalid operation: {}\nContext: {}",
    "index already exists on table '{}', column '{}'",
    "index not found on table '{}', column '{}'",
    "WAL error: {}",
    "checkpoint failed: {}",
    "recovery failed: {}",
    "encryption error: {}",
    "GPU error: {}",
    "callable '{}' not found",
    "callable '{}' already registered",
    "invalid arguments: {}",
    "lock poisoned",
    "performance regression detected for '{}': baseline={}ms, current={}ms, ratio={}x",
    "network error: {}"};

// Any variant with a `text` member convertible to std::string is described as a one-field Tuple by
// the template below.
template <class V>
concept OneText = requires(const V& v) {
    { v.text } -> std::convertible_to<std::string>;
};

template <OneText V>
Description describe(const V& v) { return {Shape::Tuple, {{"0", &v.text}}}; }

// Variants without `text` depend on these exact-type overloads; a variant with neither form would
// fail to compile in the visit.
Description describe(const err::KeyNotFound&) { return {Shape::Unit, {}}; }
Description describe(const err::LockPoisoned&) { return {Shape::Unit, {}}; }
Description describe(const err::Arrow& v) { return {Shape::Struct, {{"source", &v.source}}}; }
Description describe(const err::Parquet& v) { return {Shape::Struct, {{"source", &v.source}}}; }
Description describe(const err::Io& v) { return {Shape::Struct, {{"source", &v.source}}}; }
Description describe(const err::TypeMismatch& v) {
    return {Shape::Struct, {{"expected", &v.expected}, {"actual", &v.actual}}};
}
Description describe(const err::SqlParse& v) {
    return {Shape::Struct, {{"message", &v.message}, {"sql", &v.sql}}};
}
Description describe(const err::SqlExecution& v) {
    return {Shape::Struct, {{"message", &v.message}, {"context", &v.context}}};
}
Description describe(const err::SqlNotSupported& v) {
    return {Shape::Struct, {{"feature", &v.feature}, {"hint", &v.hint}}};
}
Description describe(const err::TransactionConflict& v) {
    return {Shape::Struct, {{"message", &v.message}}};
}
Description describe(const err::TransactionAborted& v) {
    return {Shape::Struct, {{"reason", &v.reason}}};
}
Description describe(const err::InvalidOperation& v) {
    return {Shape::Struct, {{"message", &v.message}, {"context", &v.context}}};
}
Description describe(const err::IndexAlreadyExists& v) {
    return {Shape::Struct, {{"table", &v.table}, {"column", &v.column}}};
}
Description describe(const err::IndexNotFound& v) {
    return {Shape::Struct, {{"table", &v.table}, {"column", &v.column}}};
}
Description describe(const err::PerformanceRegression& v) {
    return {Shape::Struct,
            {{"name", &v.name}, {"baseline", v.baseline}, {"current", v.current}, {"ratio", v.ratio}}};
}

// The display form of numbers always has two decimals; for example, 2.5 gives "2.50" and 3 gives
// "3.00".
std::string fixed2(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

// A float as its shortest round-trip text, always with a fractional part
// ("1.0", "2.5"), "inf", "-inf" or "NaN".
std::string debug_float(double value) {
    // NaN is the only value unequal to itself. Both infinities are caught here because to_chars
    // would write "inf" and the suffix step below would turn it into "inf.0".
    if (value != value) return "NaN";
    if (value == __builtin_inf()) return "inf";
    if (value == -__builtin_inf()) return "-inf";
    char buf[64];
    // With no format given, to_chars writes the shortest text that reads back to the same double;
    // for example, 2.5 gives "2.5" and 1e21 gives "1e+21".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, end);
    // Integral values get ".0" so the text reads as a float, so 3 becomes "3.0"; exponent forms
    // are left as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string display_of(const FieldValue& value) {
    // Strings print raw, numbers with two decimals, and source errors through their own display().
    return std::visit(Overloaded{[](const std::string* s) { return *s; },
                                 [](double d) { return fixed2(d); },
                                 [](const auto* src) { return src->display(); }},
                      value);
}

std::string debug_of(const FieldValue& value) {
    // Strings are quoted, numbers use the shortest float form, and source errors use their own
    // debug().
    return std::visit(Overloaded{[](const std::string* s) { return debug_quote(*s); },
                                 [](double d) { return debug_float(d); },
                                 [](const auto* src) { return src->debug(); }},
                      value);
}

// Indents every line after the first by four spaces, as nested pretty forms do.
std::string indent_nested(const std::string& text) {
    // For example, "A {\n  x\n}" becomes "A {\n      x\n    }": four spaces are added after each
    // line feed.
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string source::IoError::display() const {
    // Without an OS code the stored message is the text; otherwise strerror_r supplies the system
    // message for that code.
    if (code == 0) return message;
    char buf[256];
    return ::strerror_r(code, buf, sizeof buf);
}

std::string source::IoError::debug() const {
    if (code == 0) return "Custom { message: " + debug_quote(message) + " }";
    // The Os form reuses display(), so its quoted message is the system text for the code.
    return "Os { code: " + std::to_string(code) + ", message: " + debug_quote(display()) + " }";
}

std::string source::ArrowError::debug() const { return "ArrowError(" + debug_quote(message) + ")"; }

std::string source::ParquetError::debug() const { return "ParquetError(" + debug_quote(message) + ")"; }

std::string EngineError::display() const {
    // describe is picked by overload on the active alternative, and the template by the same
    // index, so both refer to one variant.
    const Description d = std::visit([](const auto& v) { return describe(v); }, payload_);
    const std::string_view tmpl = kTemplates[payload_.index()];
    std::string out;
    size_t next_field = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        // Each {} takes the next field. Once the fields run out, any further {} is copied
        // literally, and fields left over are not printed.
        if (tmpl.compare(i, 2, "{}") == 0 && next_field < d.fields.size()) {
            out += display_of(d.fields[next_field++].value);
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

std::string EngineError::debug(bool alternate) const {
    const Description d = std::visit([](const auto& v) { return describe(v); }, payload_);
    // Every debug form starts with the variant name, so a Unit variant such as KeyNotFound prints
    // only that.
    std::string out = kNames[payload_.index()];
    switch (d.shape) {
        case Shape::Unit:
            return out;
        case Shape::Tuple: {
            const std::string value = debug_of(d.fields[0].value);
            // The compact form is Schema("bad"); the alternate form puts the value on its own line
            // indented by four spaces, with a trailing comma.
            return alternate ? out + "(\n    " + value + ",\n)" : out + "(" + value + ")";
        }
        case Shape::Struct:
            out += alternate ? " {\n" : " { ";
            for (size_t i = 0; i < d.fields.size(); ++i) {
                const std::string value = debug_of(d.fields[i].value);
                if (alternate) {
                    // In the alternate form each field takes one indented line ending in a comma,
                    // and indent_nested shifts any later line of the value by four more spaces.
                    out += std::string("    ") + d.fields[i].name + ": " + indent_nested(value) + ",\n";
                } else {
                    // The compact form separates fields with ", ", as in TypeMismatch { expected:
                    // "a", actual: "b" }.
                    if (i > 0) out += ", ";
                    out += std::string(d.fields[i].name) + ": " + value;
                }
            }
            out += alternate ? "}" : " }";
            return out;
    }
    return out;
}

}  // namespace vyk
