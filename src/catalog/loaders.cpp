/*
 * Turns the rows of the reserved catalogue tables into in-memory records, with one loader per
 * table, and each loader stops at the first row that fails. Keys and values are checked as UTF-8
 * by utf8_text and parsed by the record readers. Parse errors then gain a per-table prefix through
 * prefixed. check_catalogue_row runs these same loaders over a single row, so a row passes exactly
 * when a later load of its table would read it.
 */
#include "catalog/loaders.hpp"

#include <algorithm>
#include <cassert>

#include "catalog/schema_conversion.hpp"
#include "catalog/storage_table_name.hpp"
#include "util/utf8.hpp"

namespace vyk {

namespace {

// Copies `bytes` into an owned string when they are valid UTF-8; otherwise it fails with
// Serialization, `prefix` followed by the UTF-8 problem, so the default empty prefix gives the
// bare problem text.
Result<std::string> utf8_text(std::string_view bytes, std::string_view prefix = {}) {
    if (auto problem = utf8_error(bytes)) return fail(err::Serialization{std::string(prefix) + *problem});
    return std::string(bytes);
}

// The reader's error with `prefix` before its text.
EngineError prefixed(std::string_view prefix, EngineError error) {
    // Only Serialization errors gain the prefix; an error of any other kind passes through
    // unchanged.
    if (const auto* serialization = error.as<err::Serialization>())
        return err::Serialization{std::string(prefix) + serialization->text};
    return error;
}

// Shared by the list loaders: the row key is never read, records keep row order, a value that is
// not UTF-8 fails without the prefix, and only the parser's error is prefixed.
template <class Record, Result<Record> (*parse)(std::string_view)>
Result<std::vector<Record>> load_records(std::span<const CatalogRow> rows, std::string_view prefix) {
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const CatalogRow& row : rows) {
        VYK_ASSIGN(const std::string text, utf8_text(row.value));
        auto record = parse(text);
        if (!record) return fail(prefixed(prefix, std::move(record).error()));
        records.push_back(std::move(*record));
    }
    return records;
}

// Keeps only the error, so check_catalogue_row can answer every loader's outcome as one Status.
template <class Loaded>
Status loaded(Result<Loaded> outcome) {
    if (!outcome) return fail(std::move(outcome).error());
    return {};
}

}  // namespace

bool is_catalogue_table(std::string_view table) {
    return std::find(kCatalogueTables.begin(), kCatalogueTables.end(), table) != kCatalogueTables.end();
}

Result<DroppedTable> load_dropped_table(const CatalogRow& row) {
    VYK_ASSIGN(DroppedTable dropped, parse_dropped_table(row.value));
    // The row key is the table's name, so a record must describe the table it is filed under.
    if (dropped.table_name != row.key) {
        return fail(err::Serialization{"dropped-table record of '" + dropped.table_name + "' kept under another name"});
    }
    // Each listed name must read back as a shard or partition of this very table. For dropped
    // table "t", "t__shard_3" passes, while "u__shard_3" and "t__shard_03" fail; an empty list
    // passes.
    for (const std::string& storage_table : dropped.storage_tables) {
        const std::optional<StorageTableName> parsed = parse_storage_table_name(storage_table);
        if (!parsed || parsed->table != dropped.table_name) {
            return fail(err::Serialization{"'" + storage_table + "' is no storage table of '" + dropped.table_name + "'"});
        }
    }
    return dropped;
}

Result<std::vector<DroppedTable>> load_dropped_tables(std::span<const CatalogRow> rows) {
    std::vector<DroppedTable> drops;
    drops.reserve(rows.size());
    for (const CatalogRow& row : rows) {
        Result<DroppedTable> dropped = load_dropped_table(row);
        if (!dropped) return fail(prefixed("Failed to read a dropped table's record: ", std::move(dropped).error()));
        drops.push_back(*std::move(dropped));
    }
    return drops;
}

Status check_catalogue_row(std::string_view table, const CatalogRow& row) {
    assert(is_catalogue_table(table));
    // A one-element span over `row` lets the list loaders check a single row exactly as they read
    // a whole table.
    const std::span<const CatalogRow> rows(&row, 1);
    if (table == kSchemasTable) return loaded(load_schemas(rows));
    if (table == kIndexesTable) return loaded(load_index_definitions(rows));
    if (table == kTriggersTable) return loaded(load_triggers(rows));
    if (table == kProceduresTable) return loaded(load_procedures(rows));
    if (table == kDroppedTablesTable) return loaded(load_dropped_table(row));
    // Any table not matched above is checked as schedules, so callers must keep the precondition
    // that `table` is a catalogue table.
    return loaded(load_schedules(rows));
}

Result<std::unordered_map<std::string, columnar::SchemaRef>> load_schemas(std::span<const CatalogRow> rows) {
    std::unordered_map<std::string, columnar::SchemaRef> schemas;
    for (const CatalogRow& row : rows) {
        VYK_ASSIGN(std::string table, utf8_text(row.key));
        VYK_ASSIGN(SchemaMetadata record, parse_schema_metadata(row.value));
        // operator[] inserts the key before the conversion runs, so a later row with the same key
        // replaces the earlier schema; a failed conversion fails the whole load.
        VYK_ASSIGN(schemas[std::move(table)], metadata_to_schema(std::move(record)));
    }
    return schemas;
}

Result<std::unordered_map<std::string, LoadedIndex>> load_index_definitions(std::span<const CatalogRow> rows) {
    std::unordered_map<std::string, LoadedIndex> indexes;
    for (const CatalogRow& row : rows) {
        VYK_ASSIGN(std::string name, utf8_text(row.key));
        VYK_ASSIGN(IndexMetadata record, parse_index_metadata(row.value));
        indexes[std::move(name)] = {std::move(record.table_name), std::move(record.column_name)};
    }
    return indexes;
}

Result<std::vector<Trigger>> load_triggers(std::span<const CatalogRow> rows) {
    return load_records<Trigger, parse_trigger>(rows, "Failed to deserialize trigger: ");
}

Result<std::vector<StoredProcedure>> load_procedures(std::span<const CatalogRow> rows) {
    return load_records<StoredProcedure, parse_stored_procedure>(rows, "Failed to deserialize procedure: ");
}

Result<std::unordered_map<std::string, Schedule>> load_schedules(std::span<const CatalogRow> rows) {
    std::unordered_map<std::string, Schedule> schedules;
    for (const CatalogRow& row : rows) {
        VYK_ASSIGN(std::string name, utf8_text(row.key));
        VYK_ASSIGN(const std::string text, utf8_text(row.value, "Failed to decode schedule JSON: "));
        auto record = parse_schedule(text);
        if (!record) return fail(prefixed("Failed to deserialize schedule: ", std::move(record).error()));
        schedules[std::move(name)] = std::move(*record);
    }
    return schedules;
}

}  // namespace vyk
