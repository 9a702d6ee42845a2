#include "storage/backup/snapshot_format.hpp"

#include <limits>

#include "util/json_record.hpp"
#include "util/json_writer.hpp"

namespace vyk {

namespace {

void write_bytes(JsonWriter& writer, std::string_view bytes) {
    writer.begin_array();
    for (const char byte : bytes) writer.number(static_cast<unsigned char>(byte));
    writer.end_array();
}

void write_table_data(JsonWriter& writer, const TableData& table) {
    writer.begin_object();
    writer.key("entries");
    writer.begin_array();
    for (const auto& [key, value] : table.entries) {
        writer.begin_array();
        write_bytes(writer, key);
        write_bytes(writer, value);
        writer.end_array();
    }
    writer.end_array();
    writer.end_object();
}

Result<uint64_t> read_version(JsonReader& reader) {
    return reader.read_unsigned(std::numeric_limits<uint32_t>::max(), "u32");
}

Result<uint64_t> read_byte(JsonReader& reader) { return reader.read_unsigned(255, "u8"); }

// A byte array: one JSON integer per byte.
Result<std::string> read_bytes(JsonReader& reader) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    if (kind != JsonReader::Kind::Array) return fail(reader.invalid_type("a sequence"));
    VYK_TRY(reader.begin_array());
    std::string bytes;
    for (;;) {
        VYK_ASSIGN(bool more, reader.next_element());
        if (!more) return bytes;
        VYK_ASSIGN(uint64_t byte, read_byte(reader));
        bytes += static_cast<char>(byte);
    }
}

Result<TableData> read_table_data(JsonReader& reader) {
    static constexpr std::array<JsonField<TableData>, 1> kFields = {{
        {"entries", read_json_member<&TableData::entries, read_json_list<read_json_pair<read_bytes, read_bytes>>>},
    }};
    static constexpr JsonRecordShape kShape = {"struct TableData", "struct TableData with 1 element", 1};
    return read_json_record(reader, kShape, kFields);
}

Status read_version_member(JsonReader& reader, DatabaseSnapshot& out) {
    VYK_ASSIGN(uint64_t version, read_version(reader));
    out.version = static_cast<uint32_t>(version);
    return {};
}

Result<DatabaseSnapshot> read_database_snapshot(JsonReader& reader) {
    static constexpr std::array<JsonField<DatabaseSnapshot>, 5> kFields = {{
        {"version", read_version_member},
        {"schemas", read_json_member<&DatabaseSnapshot::schemas, read_json_map<read_schema_metadata>>},
        {"indexes", read_json_member<&DatabaseSnapshot::indexes,
                                     read_json_map<read_json_pair<read_json_string, read_json_string>>>},
        {"tables", read_json_member<&DatabaseSnapshot::tables, read_json_map<read_table_data>>},
        {"row_counters", read_json_member<&DatabaseSnapshot::row_counters, read_json_map<read_json_u64>>},
    }};
    static constexpr JsonRecordShape kShape = {"struct DatabaseSnapshot",
                                               "struct DatabaseSnapshot with 5 elements", 5};
    return read_json_record(reader, kShape, kFields);
}

}  // namespace

std::string write_snapshot(const DatabaseSnapshot& snapshot) {
    JsonWriter writer(JsonWriter::Layout::Pretty);
    writer.begin_object();
    writer.key("version");
    writer.number(snapshot.version);
    writer.key("schemas");
    writer.begin_object();
    for (const auto& [table, schema] : snapshot.schemas) {
        writer.key(table);
        write_schema_metadata(writer, schema);
    }
    writer.end_object();
    writer.key("indexes");
    writer.begin_object();
    for (const auto& [index, target] : snapshot.indexes) {
        writer.key(index);
        writer.begin_array();
        writer.string(target.first);
        writer.string(target.second);
        writer.end_array();
    }
    writer.end_object();
    writer.key("tables");
    writer.begin_object();
    for (const auto& [table, data] : snapshot.tables) {
        writer.key(table);
        write_table_data(writer, data);
    }
    writer.end_object();
    writer.key("row_counters");
    writer.begin_object();
    for (const auto& [table, count] : snapshot.row_counters) {
        writer.key(table);
        writer.number(count);
    }
    writer.end_object();
    writer.end_object();
    return std::move(writer).take();
}

Result<DatabaseSnapshot> parse_snapshot(std::string_view text) {
    return read_json_document<read_database_snapshot>(text);
}

}  // namespace vyk
