/*
 * Reads and writes the JSON text of the catalogue records through the table-driven helpers of
 * util/json_record. Each record type has a table of JsonField entries that binds a key to a member
 * and its reader, and for the records the engine writes, to a writer as well. A JsonRecordShape
 * describes the record to read_json_record. The parse_* functions read one whole document.
 * read_schema_metadata reads a schema nested in a larger document, to_json writes compact text,
 * and write_schema_metadata follows the layout of the caller's writer.
 */
#include "catalog/records.hpp"

#include "util/json_record.hpp"

namespace vyk {

namespace {

// Reads an enumeration by its variant name. read_json_variant yields the name's index in `names`,
// and that index is cast to E, so each names array must list the variants in the enum's
// declaration order; for TriggerOperation, "Update" gives index 1, which is Update.
template <class E, auto& names>
Result<E> read_enum(JsonReader& reader) {
    VYK_ASSIGN(size_t index, read_json_variant(reader, names));
    return static_cast<E>(index);
}

// Declared ahead because kSchemaMetadataFields below names them as the element reader and writer
// of its fields list.
Result<FieldMetadata> read_field_metadata(JsonReader& reader);
void write_field_metadata(JsonWriter& writer, const FieldMetadata& field);

// The fields of the records the library writes as well as reads, one table
// for both directions.
constexpr std::array<JsonField<FieldMetadata>, 3> kFieldMetadataFields = {{
    json_member<&FieldMetadata::name, read_json_string, write_json_string>("name"),
    json_member<&FieldMetadata::data_type, read_json_string, write_json_string>("data_type"),
    json_member<&FieldMetadata::nullable, read_json_bool, write_json_bool>("nullable"),
}};

// The metadata map may be left out, also from the array form.
constexpr std::array<JsonField<SchemaMetadata>, 3> kSchemaMetadataFields = {{
    json_member<&SchemaMetadata::table_name, read_json_string, write_json_string>("table_name"),
    json_member<&SchemaMetadata::fields, read_json_list<read_field_metadata>,
                write_json_list<write_field_metadata>>("fields"),
    json_member<&SchemaMetadata::metadata, read_json_map<read_json_string>, write_json_map<write_json_string>>(
        "metadata", true),
}};

// The index's name, table and column, in the key order that to_json writes them;
// load_index_definitions keeps only the table and the column.
constexpr std::array<JsonField<IndexMetadata>, 3> kIndexMetadataFields = {{
    json_member<&IndexMetadata::index_name, read_json_string, write_json_string>("index_name"),
    json_member<&IndexMetadata::table_name, read_json_string, write_json_string>("table_name"),
    json_member<&IndexMetadata::column_name, read_json_string, write_json_string>("column_name"),
}};

// The table name must match the row key, and each storage name must parse back to that table;
// load_dropped_table checks both after these fields are read.
constexpr std::array<JsonField<DroppedTable>, 2> kDroppedTableFields = {{
    json_member<&DroppedTable::table_name, read_json_string, write_json_string>("table_name"),
    json_member<&DroppedTable::storage_tables, read_json_list<read_json_string>, write_json_list<write_json_string>>(
        "storage_tables"),
}};

// One column entry, read as an element of the schema's fields list.
Result<FieldMetadata> read_field_metadata(JsonReader& reader) {
    static constexpr JsonRecordShape kShape = {"struct FieldMetadata", "struct FieldMetadata with 3 elements", 3};
    return read_json_record(reader, kShape, kFieldMetadataFields);
}

void write_field_metadata(JsonWriter& writer, const FieldMetadata& field) {
    write_json_record(writer, kFieldMetadataFields, field);
}

Result<IndexMetadata> read_index_metadata(JsonReader& reader) {
    static constexpr JsonRecordShape kShape = {"struct IndexMetadata", "struct IndexMetadata with 3 elements", 3};
    return read_json_record(reader, kShape, kIndexMetadataFields);
}

Result<DroppedTable> read_dropped_table(JsonReader& reader) {
    static constexpr JsonRecordShape kShape = {"struct DroppedTable", "struct DroppedTable with 2 elements", 2};
    return read_json_record(reader, kShape, kDroppedTableFields);
}

Result<Trigger> read_trigger(JsonReader& reader) {
    // Reader-only table, since the engine never writes triggers, so no writers are bound. Only
    // condition is flagged as one that may be left out, so a record without it still reads and
    // leaves condition empty; every other key is required.
    static constexpr std::array<JsonField<Trigger>, 8> kFields = {{
        {"name", read_json_member<&Trigger::name, read_json_string>},
        {"timing", read_json_member<&Trigger::timing, read_enum<TriggerTiming, kTriggerTimingNames>>},
        {"operation",
         read_json_member<&Trigger::operation, read_enum<TriggerOperation, kTriggerOperationNames>>},
        {"table", read_json_member<&Trigger::table, read_json_string>},
        {"for_each", read_json_member<&Trigger::for_each, read_enum<TriggerForEach, kTriggerForEachNames>>},
        {"condition", read_json_member<&Trigger::condition, read_json_optional<read_json_string>>, true},
        {"body", read_json_member<&Trigger::body, read_json_list<read_json_string>>},
        {"created_at", read_json_member<&Trigger::created_at, read_json_u64>},
    }};
    static constexpr JsonRecordShape kShape = {"struct Trigger", "struct Trigger with 8 elements", 8};
    return read_json_record(reader, kShape, kFields);
}

Result<ProcedureParameter> read_procedure_parameter(JsonReader& reader) {
    static constexpr std::array<JsonField<ProcedureParameter>, 2> kFields = {{
        {"name", read_json_member<&ProcedureParameter::name, read_json_string>},
        {"data_type", read_json_member<&ProcedureParameter::data_type, read_json_string>},
    }};
    static constexpr JsonRecordShape kShape = {"struct ProcedureParameter",
                                               "struct ProcedureParameter with 2 elements", 2};
    return read_json_record(reader, kShape, kFields);
}

Result<StoredProcedure> read_stored_procedure(JsonReader& reader) {
    // Parameters are a nested list of records, each read by read_procedure_parameter; the body
    // lines stay separate strings, in order.
    static constexpr std::array<JsonField<StoredProcedure>, 4> kFields = {{
        {"name", read_json_member<&StoredProcedure::name, read_json_string>},
        {"parameters",
         read_json_member<&StoredProcedure::parameters, read_json_list<read_procedure_parameter>>},
        {"body", read_json_member<&StoredProcedure::body, read_json_list<read_json_string>>},
        {"created_at", read_json_member<&StoredProcedure::created_at, read_json_u64>},
    }};
    static constexpr JsonRecordShape kShape = {"struct StoredProcedure", "struct StoredProcedure with 4 elements",
                                               4};
    return read_json_record(reader, kShape, kFields);
}

Result<Schedule> read_schedule(JsonReader& reader) {
    // last_run and next_run may be left out, and when they are, they keep their empty default;
    // every other key is required.
    static constexpr std::array<JsonField<Schedule>, 7> kFields = {{
        {"name", read_json_member<&Schedule::name, read_json_string>},
        {"cron_expr", read_json_member<&Schedule::cron_expr, read_json_string>},
        {"sql_body", read_json_member<&Schedule::sql_body, read_json_list<read_json_string>>},
        {"enabled", read_json_member<&Schedule::enabled, read_json_bool>},
        {"created_at", read_json_member<&Schedule::created_at, read_json_u64>},
        {"last_run", read_json_member<&Schedule::last_run, read_json_optional<read_json_u64>>, true},
        {"next_run", read_json_member<&Schedule::next_run, read_json_optional<read_json_u64>>, true},
    }};
    static constexpr JsonRecordShape kShape = {"struct Schedule", "struct Schedule with 7 elements", 7};
    return read_json_record(reader, kShape, kFields);
}

}  // namespace

// Exposed so that a snapshot can read a schema nested in a larger document. It shares
// kSchemaMetadataFields with the writer, so reading and writing agree on the keys.
Result<SchemaMetadata> read_schema_metadata(JsonReader& reader) {
    static constexpr JsonRecordShape kShape = {"struct SchemaMetadata", "struct SchemaMetadata with 3 elements",
                                               2};
    return read_json_record(reader, kShape, kSchemaMetadataFields);
}

// Each parse_* hands its record reader to read_json_document, which reads the whole text as that
// one record.
Result<SchemaMetadata> parse_schema_metadata(std::string_view json) {
    return read_json_document<read_schema_metadata>(json);
}

Result<IndexMetadata> parse_index_metadata(std::string_view json) {
    return read_json_document<read_index_metadata>(json);
}

Result<Trigger> parse_trigger(std::string_view json) { return read_json_document<read_trigger>(json); }

Result<StoredProcedure> parse_stored_procedure(std::string_view json) {
    return read_json_document<read_stored_procedure>(json);
}

Result<Schedule> parse_schedule(std::string_view json) { return read_json_document<read_schedule>(json); }

Result<DroppedTable> parse_dropped_table(std::string_view json) {
    return read_json_document<read_dropped_table>(json);
}

// Writes into the caller's writer, so the record takes the layout that the enclosing document was
// opened with.
void write_schema_metadata(JsonWriter& writer, const SchemaMetadata& schema) {
    write_json_record(writer, kSchemaMetadataFields, schema);
}

std::string to_json(const SchemaMetadata& schema) {
    // Compact layout for the one-row texts kept in the catalogue tables; take() moves the finished
    // text out of the writer.
    JsonWriter writer(JsonWriter::Layout::Compact);
    write_schema_metadata(writer, schema);
    return std::move(writer).take();
}

std::string to_json(const IndexMetadata& index) {
    JsonWriter writer(JsonWriter::Layout::Compact);
    write_json_record(writer, kIndexMetadataFields, index);
    return std::move(writer).take();
}

// Written by the engine for "__meta__/dropped_tables", with keys in declaration order: table_name,
// then storage_tables.
std::string to_json(const DroppedTable& dropped) {
    JsonWriter writer(JsonWriter::Layout::Compact);
    write_json_record(writer, kDroppedTableFields, dropped);
    return std::move(writer).take();
}

}  // namespace vyk
