// The catalogue loaders: the rows of the five reserved tables, as a store
// scan answers them (every live row, ascending by key; the caller scans),
// turned into the records a database holds. The first bad row fails the
// load; nothing is skipped or repaired.
//
//   table                 row key          value           errors (Serialization unless named)
//   "__meta__/schemas"    table name       SchemaMetadata  key: the UTF-8 error; value: the JSON
//                                                          reader's text; a refused type: Schema
//   "__meta__/indexes"    index name       IndexMetadata   as for schemas
//   "__meta__/triggers"   not read         Trigger         value not UTF-8: the UTF-8 error;
//                                                          "Failed to deserialize trigger: {}"
//   "__meta__/procedures" not read         StoredProcedure as for triggers, "...procedure: {}"
//   "__meta__/schedules"  map key          Schedule        key: the UTF-8 error; value not UTF-8:
//                                                          "Failed to decode schedule JSON: {}";
//                                                          "Failed to deserialize schedule: {}"
//
// A later row under a key already loaded replaces the earlier one.
//
// Since a row that its loader refuses fails every later open, the key-value
// writes check each row they would put into a catalogue table first
// (`check_catalogue_row`).
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/records.hpp"
#include "columnar/data_type.hpp"
#include "common/error.hpp"

namespace vyk {

inline constexpr std::string_view kSchemasTable = "__meta__/schemas";
inline constexpr std::string_view kIndexesTable = "__meta__/indexes";
inline constexpr std::string_view kTriggersTable = "__meta__/triggers";
inline constexpr std::string_view kProceduresTable = "__meta__/procedures";
inline constexpr std::string_view kSchedulesTable = "__meta__/schedules";
// Loaded after the others, when its files exist, to finish the drops it
// lists (engine/dropped_tables.hpp); the engine alone writes it.
inline constexpr std::string_view kDroppedTablesTable = "__meta__/dropped_tables";
// Every reserved table; each owns its files by its name.
inline constexpr std::array<std::string_view, 6> kCatalogueTables = {
    kSchemasTable, kIndexesTable, kTriggersTable, kProceduresTable, kSchedulesTable, kDroppedTablesTable};

// One row of a reserved table, borrowed from the scan that read it.
struct CatalogRow {
    std::string_view key;
    std::string_view value;
};

struct LoadedIndex {
    std::string table;
    std::string column;
};

// Whether `table` is one of the reserved tables above.
bool is_catalogue_table(std::string_view table);

// Success when the loader of `table`, a catalogue table, reads `row`; else
// the error that it would answer for the row. A record of dropped tables
// must be the DroppedTable of the table it is kept under, listing only that
// table's storage tables.
Status check_catalogue_row(std::string_view table, const CatalogRow& row);

// The dropped table `row` records, read as check_catalogue_row reads it.
Result<DroppedTable> load_dropped_table(const CatalogRow& row);
// The records of "__meta__/dropped_tables"; the first that does not read
// fails the load ("Failed to read a dropped table's record: {}").
Result<std::vector<DroppedTable>> load_dropped_tables(std::span<const CatalogRow> rows);

Result<std::unordered_map<std::string, columnar::SchemaRef>> load_schemas(std::span<const CatalogRow> rows);
Result<std::unordered_map<std::string, LoadedIndex>> load_index_definitions(std::span<const CatalogRow> rows);
Result<std::vector<Trigger>> load_triggers(std::span<const CatalogRow> rows);
Result<std::vector<StoredProcedure>> load_procedures(std::span<const CatalogRow> rows);
Result<std::unordered_map<std::string, Schedule>> load_schedules(std::span<const CatalogRow> rows);

}  // namespace vyk
