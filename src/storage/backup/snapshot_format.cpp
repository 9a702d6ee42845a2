/*
 * Converts a DatabaseSnapshot to and from pretty JSON through tables of fields, each pairing a
 * member name with its reader and writer, so one table drives both directions. Byte strings travel
 * as arrays of numbers from 0 to 255.
 */
#include "storage/backup/snapshot_format.hpp"

#include <limits>

#include "util/json_record.hpp"

namespace vyk {

namespace {

// A byte array: one JSON integer per byte.
void write_bytes(JsonWriter& writer, const std::string& bytes) {
    writer.begin_array();
    // The cast through unsigned char keeps bytes above 127 positive: the byte 0xFF is written as
    // 255, not -1.
    for (const char byte : bytes) writer.number(static_cast<unsigned char>(byte));
    writer.end_array();
}

Result<std::string> read_bytes(JsonReader& reader) {
    VYK_ASSIGN(JsonReader::Kind kind, reader.peek());
    // Peeking first lets anything but an array fail with the type error naming a sequence.
    if (kind != JsonReader::Kind::Array) return fail(reader.invalid_type("a sequence"));
    VYK_TRY(reader.begin_array());
    std::string bytes;
    for (;;) {
        VYK_ASSIGN(bool more, reader.next_element());
        if (!more) return bytes;
        // read_unsigned refuses values above 255, so the cast to char keeps every bit.
        VYK_ASSIGN(uint64_t byte, reader.read_unsigned(255, "u8"));
        bytes += static_cast<char>(byte);
    }
}

Status read_version_member(JsonReader& reader, DatabaseSnapshot& out) {
    // Read as 64 bits with the uint32 maximum as the ceiling, so the narrowing below is exact.
    VYK_ASSIGN(uint64_t version, reader.read_unsigned(std::numeric_limits<uint32_t>::max(), "u32"));
    out.version = static_cast<uint32_t>(version);
    return {};
}

void write_version_member(JsonWriter& writer, const DatabaseSnapshot& snapshot) { writer.number(snapshot.version); }

constexpr std::array<JsonField<TableData>, 1> kTableDataFields = {{
    json_member<&TableData::entries, read_json_list<read_json_pair<read_bytes, read_bytes>>,
                write_json_list<write_json_pair<write_bytes, write_bytes>>>("entries"),
}};

Result<TableData> read_table_data(JsonReader& reader) {
    static constexpr JsonRecordShape kShape = {"struct TableData", "struct TableData with 1 element", 1};
    return read_json_record(reader, kShape, kTableDataFields);
}

void write_table_data(JsonWriter& writer, const TableData& table) {
    write_json_record(writer, kTableDataFields, table);
}

// This order is the order written and the order the array form must follow; only the version is
// listed by hand, with its own reader and writer.
constexpr std::array<JsonField<DatabaseSnapshot>, 5> kSnapshotFields = {{
    {"version", read_version_member, false, write_version_member},
    json_member<&DatabaseSnapshot::schemas, read_json_map<read_schema_metadata>,
                write_json_map<write_schema_metadata>>("schemas"),
    json_member<&DatabaseSnapshot::indexes, read_json_map<read_json_pair<read_json_string, read_json_string>>,
                write_json_map<write_json_pair<write_json_string, write_json_string>>>("indexes"),
    json_member<&DatabaseSnapshot::tables, read_json_map<read_table_data>, write_json_map<write_table_data>>(
        "tables"),
    json_member<&DatabaseSnapshot::row_counters, read_json_map<read_json_u64>, write_json_map<write_json_u64>>(
        "row_counters"),
}};

Result<DatabaseSnapshot> read_database_snapshot(JsonReader& reader) {
    // The count is the field count of the array form, matching the five entries of
    // kSnapshotFields.
    static constexpr JsonRecordShape kShape = {"struct DatabaseSnapshot",
                                               "struct DatabaseSnapshot with 5 elements", 5};
    return read_json_record(reader, kShape, kSnapshotFields);
}

}  // namespace

std::string write_snapshot(const DatabaseSnapshot& snapshot) {
    JsonWriter writer(JsonWriter::Layout::Pretty);
    write_json_record(writer, kSnapshotFields, snapshot);
    return std::move(writer).take();
}

Result<DatabaseSnapshot> parse_snapshot(std::string_view text) {
    return read_json_document<read_database_snapshot>(text);
}

}  // namespace vyk
