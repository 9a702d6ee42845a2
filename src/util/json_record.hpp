// Readers of typed values over a JsonReader, and of records in the two JSON
// forms that the catalogue and the snapshots accept:
//
//   - an object: members in any order, names compared exactly; a known name
//     given twice is refused ("duplicate field `{}`"), a required one left
//     out is refused ("missing field `{}`", first in field order), and any
//     other member is skipped whatever its value;
//   - an array of the field values in field order: every field is required
//     unless the shape allows a shorter array; fewer elements are an invalid
//     length naming the shape's length text, more are trailing characters.
//
// Anything else where a record is due is an invalid type naming the shape's
// expectation text.
//
// A record that the library also writes gives each field a writer too, so
// one table of fields drives both directions: `write_json_record` writes
// the object form, every field in table order.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace vyk {

template <class T>
struct JsonField {
    std::string_view name;
    Status (*read)(JsonReader&, T&);
    bool optional = false;                           // may be left out of the object form
    void (*write)(JsonWriter&, const T&) = nullptr;  // for records the library writes
};

struct JsonRecordShape {
    std::string_view expecting;    // "struct Trigger"
    std::string_view length_text;  // "struct Trigger with 8 elements"
    size_t min_elements;           // of the array form
};

Result<std::string> read_json_string(JsonReader& reader);
Result<bool> read_json_bool(JsonReader& reader);
Result<uint64_t> read_json_u64(JsonReader& reader);

// A unit enumeration: a string holding a variant name exactly, or an object
// whose one member is named after the variant and holds null. Answers the
// variant's index in `names`.
Result<size_t> read_json_variant(JsonReader& reader, std::span<const std::string_view> names);

template <class M>
struct JsonMemberTraits;
template <class C, class V>
struct JsonMemberTraits<V C::*> {
    using Record = C;
};

// A field reader that stores what `read` answers into the member `M`.
template <auto M, auto read>
Status read_json_member(JsonReader& reader, typename JsonMemberTraits<decltype(M)>::Record& out) {
    VYK_ASSIGN(out.*M, read(reader));
    return {};
}

template <auto read>
using JsonReadValue = typename std::invoke_result_t<decltype(read), JsonReader&>::value_type;

void write_json_string(JsonWriter& writer, const std::string& text);
void write_json_bool(JsonWriter& writer, const bool& value);
void write_json_u64(JsonWriter& writer, const uint64_t& value);

template <class F>
struct JsonWriterTraits;
template <class V>
struct JsonWriterTraits<void (*)(JsonWriter&, const V&)> {
    using Value = V;
};

// The value type that the writer `write` takes.
template <auto write>
using JsonWriteValue = typename JsonWriterTraits<decltype(write)>::Value;

// A field writer that writes the member `M` with `write`.
template <auto M, auto write>
void write_json_member(JsonWriter& writer, const typename JsonMemberTraits<decltype(M)>::Record& record) {
    write(writer, record.*M);
}

// The field `name` of member `M`, read with `read` and written with `write`.
template <auto M, auto read, auto write>
constexpr JsonField<typename JsonMemberTraits<decltype(M)>::Record> json_member(std::string_view name,
                                                                              bool optional = false) {
    return {name, read_json_member<M, read>, optional, write_json_member<M, write>};
}

template <auto write>
void write_json_list(JsonWriter& writer, const std::vector<JsonWriteValue<write>>& list) {
    writer.begin_array();
    for (const auto& element : list) write(writer, element);
    writer.end_array();
}

template <auto write>
void write_json_map(JsonWriter& writer, const std::map<std::string, JsonWriteValue<write>>& map) {
    writer.begin_object();
    for (const auto& [key, value] : map) {
        writer.key(key);
        write(writer, value);
    }
    writer.end_object();
}

template <auto write_first, auto write_second>
void write_json_pair(JsonWriter& writer,
                     const std::pair<JsonWriteValue<write_first>, JsonWriteValue<write_second>>& pair) {
    writer.begin_array();
    write_first(writer, pair.first);
    write_second(writer, pair.second);
    writer.end_array();
}

// The object form of a record, every field in table order.
template <class T, size_t N>
void write_json_record(JsonWriter& writer, const std::array<JsonField<T>, N>& fields, const T& record) {
    writer.begin_object();
    for (const JsonField<T>& field : fields) {
        writer.key(field.name);
        field.write(writer, record);
    }
    writer.end_object();
}

// null, or a value of `read`.
template <auto read>
Result<std::optional<JsonReadValue<read>>> read_json_optional(JsonReader& reader) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    if (kind == JsonReader::Kind::Null) {
        VYK_TRY(reader.read_null());
        return std::nullopt;
    }
    VYK_ASSIGN(auto value, read(reader));
    return std::optional(std::move(value));
}

template <auto read>
Result<std::vector<JsonReadValue<read>>> read_json_list(JsonReader& reader) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    if (kind != JsonReader::Kind::Array) return fail(reader.invalid_type("a sequence"));
    VYK_TRY(reader.begin_array());
    std::vector<JsonReadValue<read>> list;
    for (;;) {
        VYK_ASSIGN(bool more, reader.next_element());
        if (!more) return list;
        VYK_ASSIGN(auto element, read(reader));
        list.push_back(std::move(element));
    }
}

// An object whose member names are the keys; a name given twice keeps the
// later value.
template <auto read>
Result<std::map<std::string, JsonReadValue<read>>> read_json_map(JsonReader& reader) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    if (kind != JsonReader::Kind::Object) return fail(reader.invalid_type("a map"));
    VYK_TRY(reader.begin_object());
    std::map<std::string, JsonReadValue<read>> map;
    for (;;) {
        VYK_ASSIGN(std::optional<std::string> key, reader.next_key());
        if (!key) return map;
        VYK_ASSIGN(auto value, read(reader));
        map.insert_or_assign(std::move(*key), std::move(value));
    }
}

// An array of exactly two elements, read by `read_first` and `read_second`.
template <auto read_first, auto read_second>
Result<std::pair<JsonReadValue<read_first>, JsonReadValue<read_second>>> read_json_pair(JsonReader& reader) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    if (kind != JsonReader::Kind::Array) return fail(reader.invalid_type("a tuple of size 2"));
    VYK_TRY(reader.begin_array());
    VYK_ASSIGN(bool has_first, reader.next_element());
    if (!has_first) return fail(reader.invalid_length(0, "a tuple of size 2"));
    VYK_ASSIGN(auto first, read_first(reader));
    VYK_ASSIGN(bool has_second, reader.next_element());
    if (!has_second) return fail(reader.invalid_length(1, "a tuple of size 2"));
    VYK_ASSIGN(auto second, read_second(reader));
    VYK_ASSIGN(bool more, reader.next_element());
    if (more) return fail(reader.error("trailing characters"));
    return std::pair(std::move(first), std::move(second));
}

template <class T, size_t N>
Status read_json_record_object(JsonReader& reader, const std::array<JsonField<T>, N>& fields, T& out) {
    VYK_TRY(reader.begin_object());
    std::array<bool, N> seen{};
    for (;;) {
        VYK_ASSIGN(std::optional<std::string> key, reader.next_key());
        if (!key) break;
        size_t i = 0;
        while (i < N && fields[i].name != *key) ++i;
        if (i == N) {
            VYK_TRY(reader.skip_value());
            continue;
        }
        if (seen[i]) return fail(reader.error("duplicate field `" + *key + "`"));
        seen[i] = true;
        VYK_TRY(fields[i].read(reader, out));
    }
    for (size_t i = 0; i < N; ++i) {
        if (!seen[i] && !fields[i].optional) {
            return fail(reader.error("missing field `" + std::string(fields[i].name) + "`"));
        }
    }
    return {};
}

template <class T, size_t N>
Status read_json_record_array(JsonReader& reader, const JsonRecordShape& shape,
                              const std::array<JsonField<T>, N>& fields, T& out) {
    VYK_TRY(reader.begin_array());
    for (size_t i = 0; i < N; ++i) {
        VYK_ASSIGN(bool more, reader.next_element());
        if (!more) {
            if (i >= shape.min_elements) return {};
            return fail(reader.invalid_length(i, shape.length_text));
        }
        VYK_TRY(fields[i].read(reader, out));
    }
    VYK_ASSIGN(bool more, reader.next_element());
    if (more) return fail(reader.error("trailing characters"));
    return {};
}

// A record in either form; fields left out keep the value of `T{}`.
template <class T, size_t N>
Result<T> read_json_record(JsonReader& reader, const JsonRecordShape& shape,
                           const std::array<JsonField<T>, N>& fields) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    T out{};
    if (kind == JsonReader::Kind::Object) {
        VYK_TRY(read_json_record_object(reader, fields, out));
    } else if (kind == JsonReader::Kind::Array) {
        VYK_TRY(read_json_record_array(reader, shape, fields, out));
    } else {
        return fail(reader.invalid_type(shape.expecting));
    }
    return out;
}

// The whole text must be one value of `read`, with whitespace around it only.
template <auto read>
Result<JsonReadValue<read>> read_json_document(std::string_view text) {
    JsonReader reader(text);
    VYK_ASSIGN(auto value, read(reader));
    VYK_TRY(reader.finish());
    return value;
}

}  // namespace vyk
