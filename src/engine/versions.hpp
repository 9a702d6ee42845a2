// The version roads of a database: versioned writes and snapshot reads of
// one key, routed to the storage table that holds it, the commit-timestamp
// counter, and garbage collection of versions. The version encoding and the
// reads within one storage table are transaction/mvcc.
//
// `insert_versioned` logs the version with its commit timestamp and writes
// it into the write tier only: it maintains no index, marks no view and
// never tests the flush threshold (the next flush moves it on like any other
// entry).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "transaction/mvcc/versions.hpp"

namespace vyk {

class Database;

// Stores the version of `key` at `commit_ts` in the partition that holds the
// key (a write: it may add the partition the key needs): a live version of
// `value`, or a deleted version when it is absent. The timestamp is taken as
// given; writing the same key and timestamp again replaces the earlier
// version.
Status insert_versioned(Database& db, std::string_view table, std::string_view key,
                        std::optional<std::string_view> value, uint64_t commit_ts);

// Stores a version in `storage_table` as given, without routing; then runs
// the table's columnar policy.
Status write_version(Database& db, std::string_view storage_table, std::string_view key,
                     std::optional<std::string_view> value, uint64_t commit_ts);

// The snapshot read of `key` at `read_ts` in the partition that holds it.
Result<VersionRead> get_snapshot(const Database& db, std::string_view table, std::string_view key,
                                 uint64_t read_ts);

// The version of `key` at exactly `ts` in `storage_table` (already routed).
Result<VersionRead> read_exact_version(const Database& db, std::string_view storage_table,
                                       std::string_view key, uint64_t ts);

// The next commit timestamp (0 once the counter is exhausted: the largest
// timestamp was handed out or logged), and the last one handed out.
uint64_t allocate_commit_ts(Database& db);
uint64_t current_timestamp(const Database& db);

// Runs one collection over every storage table on the caller's thread;
// answers how many versions it removed (see transaction/mvcc/gc.hpp).
Result<uint64_t> gc_versions(Database& db);

}  // namespace vyk
