// The columnar cache's loader and the policy that runs after each write.
//
// `refresh_table_cache` loads one storage table into the cache from the
// merged view of its tiers (engine/scan.hpp: the write tier wins on equal
// keys; versioned keys and deleted keys are not rows), under the table's
// exact name. A shard table "{table}__shard_{n}" of a table with a
// registered schema is a table of SQL rows, decoded from their Arrow IPC
// values into one batch of that schema (sql/stored_rows.hpp); any other
// table loads as one key-value batch (columnar/kv_batch.hpp). A table with
// no rows loads as an entry without batches. The entry of a SQL table's
// shard keeps its schema and its keys' hashes, so that an INSERT can append
// its rows to it (engine/columnar_append.hpp), and whether every row is
// stored under the key its first column gives, so that UPDATE and DELETE
// can take the rows' keys from it (storage/stored_row_keys.hpp).
//
// `apply_columnar_policy` runs after every successful write to a storage
// table, before the write is acknowledged: it advances the table's write
// generation, so the query path reloads the table's stale entry, and then
// applies the database's `columnar_refresh` setting: reload after every
// write, reload once the table's entries pending in the write tier reach the
// threshold, or nothing. The pending-rows reload waits until the table's
// cached entry is stale by at least as many writes as it holds rows, and
// leaves a table without an entry to the next query, so that no run of
// writes reloads a large table per write: their reloads cost time linear in
// the writes. A failed reload is dropped: the write still
// succeeds, and the stale entry is reloaded by the next query.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "columnar/record_batch.hpp"

#include "common/error.hpp"

namespace vyk {

class Database;

Status refresh_table_cache(Database& db, std::string_view table);

// Whether `table` loads as SQL rows: a shard of a table with a registered
// schema.
bool caches_sql_rows(const Database& db, std::string_view table);

// The table's rows as refresh_table_cache decodes and caches them. Rows the
// cache has no room for are answered all the same, uncached: a table too
// large for the cache is still read, decoded afresh by each query.
Result<std::vector<columnar::RecordBatchRef>> load_table_cache(Database& db, std::string_view table);

// After `writes` writes to `table` (a statement's rows), the policy runs
// once: the generation advances by one per write.
void apply_columnar_policy(Database& db, std::string_view table, uint64_t writes = 1);

}  // namespace vyk
