// Versioned writes and reads of one key.
//
// `insert_versioned` writes a version into the write tier only: it is not
// logged, maintains no index, marks no view and never tests the flush
// threshold (the next flush moves it on like any other entry).
//
// A snapshot read at read timestamp r answers the newest version of exactly
// the asked user key whose commit timestamp is at most r, looking in both
// tiers: the version with the larger timestamp wins, and at equal timestamps
// the write tier's entry (the newer write) wins. Keys that merely begin with
// the user key are skipped, never answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "util/bytes.hpp"

namespace vyk {

class Database;

struct VersionRead {
    enum class Kind { Value, Deleted, NotFound };
    Kind kind = Kind::NotFound;
    ByteSlice value;  // Value only: a live version's payload, or a raw value as stored
};

// Stores the version of `key` at `commit_ts` in the partition that holds the
// key (a write: it may add the partition the key needs): a live version of `value`, or a deleted version when it is absent.
// The timestamp is taken as given; writing the same key and timestamp again
// replaces the earlier version.
Status insert_versioned(Database& db, std::string_view table, std::string_view key,
                        std::optional<std::string_view> value, uint64_t commit_ts);

// The snapshot read of `key` at `read_ts` (see the file comment).
Result<VersionRead> get_snapshot(const Database& db, std::string_view table, std::string_view key,
                                 uint64_t read_ts);

// Stores a version in `storage_table` as given, without routing; then runs
// the table's columnar policy.
Status write_version(Database& db, std::string_view storage_table, std::string_view key,
                     std::optional<std::string_view> value, uint64_t commit_ts);

// The version of `key` at exactly `ts` in `storage_table` (already routed),
// looked up by exact key in the write tier, then in the table's store.
Result<VersionRead> read_exact_version(const Database& db, std::string_view storage_table,
                                       std::string_view key, uint64_t ts);

}  // namespace vyk
