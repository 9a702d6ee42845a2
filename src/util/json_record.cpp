/*
 * Reads and writes the scalar field values that record tables name. It also reads unit
 * enumerations, given either as a bare variant name or as a one-member object holding null. Each
 * reader works on the JsonReader cursor and answers its refusals positioned where reading stopped.
 */
#include "util/json_record.hpp"

namespace vyk {

Result<std::string> read_json_string(JsonReader& reader) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    // Peeking first lets a non-string be consumed and refused as an invalid type naming "a
    // string".
    if (kind != JsonReader::Kind::String) return fail(reader.invalid_type("a string"));
    return reader.read_string();
}

Result<bool> read_json_bool(JsonReader& reader) { return reader.read_bool(); }

Result<uint64_t> read_json_u64(JsonReader& reader) {
    return reader.read_unsigned(std::numeric_limits<uint64_t>::max(), "u64");
}

void write_json_string(JsonWriter& writer, const std::string& text) { writer.string(text); }

void write_json_bool(JsonWriter& writer, const bool& value) { writer.boolean(value); }

void write_json_u64(JsonWriter& writer, const uint64_t& value) { writer.number(value); }

namespace {

Result<size_t> find_variant(JsonReader& reader, std::string_view name,
                            std::span<const std::string_view> names) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    // With names {a, b} the refusal ends "expected `a` or `b`"; with {a, b, c} it ends "expected
    // one of `a`, `b`, `c`".
    std::string message = "unknown variant `";
    message.append(name).append("`, expected ");
    if (names.size() == 2) {
        message.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
    } else {
        message += "one of ";
        for (size_t i = 0; i < names.size(); ++i) message.append(i ? ", `" : "`").append(names[i]).append("`");
    }
    return fail(reader.error(message));
}

}  // namespace

Result<size_t> read_json_variant(JsonReader& reader, std::span<const std::string_view> names) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    if (kind == JsonReader::Kind::String) {
        VYK_ASSIGN(std::string name, reader.read_string());
        return find_variant(reader, name, names);
    }
    if (kind != JsonReader::Kind::Object) return fail(reader.invalid_type("variant identifier"));
    VYK_TRY(reader.begin_object());
    VYK_ASSIGN(std::optional<std::string> name, reader.next_key());
    // An empty object names no variant.
    if (!name) return fail(reader.error("invalid length 0, expected map with a single key"));
    VYK_ASSIGN(size_t index, find_variant(reader, *name, names));
    VYK_ASSIGN(JsonReader::Kind value_kind, reader.peek());
    // The member's value must be null, so a variant carrying data is refused.
    if (value_kind != JsonReader::Kind::Null) return fail(reader.invalid_type("unit variant"));
    VYK_TRY(reader.read_null());
    // A second member is refused, so only a single-key object selects a variant.
    VYK_ASSIGN(std::optional<std::string> extra, reader.next_key());
    if (extra) return fail(reader.error("expected a map with a single key"));
    return index;
}

}  // namespace vyk
