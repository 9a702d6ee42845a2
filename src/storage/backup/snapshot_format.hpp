// The snapshot file: one in-memory database as a single JSON text.
//
// Layout (pretty, see util/json_writer.hpp; no line feed after the last "}"):
//   {"version": 1, "schemas": {table: SchemaMetadata}, "indexes": {index:
//    [table, column]}, "tables": {table: {"entries": [[key, value], ...]}},
//    "row_counters": {table: count}}
// A key or value is an array of its bytes as decimal numbers, so every byte
// of data stands on a line of its own at depth 6.
//
// The reader accepts each record as an object (any member order, unknown
// members skipped, every field required, none repeated) or as an array of
// its fields in order (five for DatabaseSnapshot, one for TableData). In the
// maps a name given twice keeps the later value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/records.hpp"
#include "common/error.hpp"

namespace vyk {

struct TableData {
    // (key, value) pairs as raw byte strings, in the order stored.
    std::vector<std::pair<std::string, std::string>> entries;

    bool operator==(const TableData&) const = default;
};

struct DatabaseSnapshot {
    static constexpr uint32_t kVersion = 1;

    uint32_t version = kVersion;
    std::map<std::string, SchemaMetadata> schemas;
    std::map<std::string, std::pair<std::string, std::string>> indexes;  // (table, column)
    std::map<std::string, TableData> tables;
    std::map<std::string, uint64_t> row_counters;

    bool operator==(const DatabaseSnapshot&) const = default;
};

std::string write_snapshot(const DatabaseSnapshot& snapshot);

// Fails with `Serialization` "{message} at line {L} column {C}".
Result<DatabaseSnapshot> parse_snapshot(std::string_view text);

}  // namespace vyk
