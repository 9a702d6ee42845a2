// The single-key write and read roads of the key-value tables.
//
// An insert routes the key to its storage table, hands the pair to the log
// (write_log.hpp; no database has a log yet), puts it into the write tier, keeps an index on the column
// "key" in step, runs the flush test and the columnar policy, counts writes
// routed to partition children, and marks the materialized views built on
// the table as due. Nothing is undone when a later step fails.
//
// A get consults the write tier, then the table's write-optimized store, and
// on a miss in both falls back to the version at a freshly allocated commit
// timestamp: that finds only a version written beforehand at exactly the
// timestamp the counter has just reached.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"

namespace vyk {

class Database;

Status insert_row(Database& db, std::string_view table, std::string_view key, std::string_view value);

// insert_row of each row in order, for a statement of many rows: each row's
// key and value lie in the bytes that its value's owner keeps, which the
// write tier shares, and the steps that need no row (the flush test, the
// columnar policy, which advances the generation once per row, the views'
// upkeep) run once after all rows. The rows of a partitioned table take insert_row
// one by one. When logging a row fails, the rows before it are applied and
// the failure answered.
Status insert_rows(Database& db, std::string_view table, std::span<const SharedEntry> rows);

// The value of `key`, or nullopt when it is not found.
Result<std::optional<ByteSlice>> engine_get(Database& db, std::string_view table, std::string_view key);

// Runs `flush_table_as_writer` when the write tier's pending count has
// reached its threshold.
Status flush_if_due(Database& db);

}  // namespace vyk
