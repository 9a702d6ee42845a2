// Versioned writes and reads of one key in the stores of one storage table
// (already routed): the write tier and the table's write-optimized store.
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

struct VersionStore;
struct WosBackend;

struct VersionRead {
    enum class Kind { Value, Deleted, NotFound };
    Kind kind = Kind::NotFound;
    ByteSlice value;  // Value only: a live version's payload, or a raw value as stored
};

// Stores the version of `key` at `commit_ts` in `table` of the write tier: a
// live version of `value`, or a deleted version when it is absent. The
// timestamp is taken as given; writing the same key and timestamp again
// replaces the earlier version.
Status store_version(VersionStore& tier, std::string_view table, std::string_view key,
                     std::optional<std::string_view> value, uint64_t commit_ts);

// The snapshot read of `key` at `read_ts` (see the file comment).
Result<VersionRead> read_snapshot_version(const VersionStore& tier, const WosBackend& store,
                                          std::string_view table, std::string_view key, uint64_t read_ts);

// The version of `key` at exactly `ts`, looked up by exact key in the write
// tier, then in the store.
Result<VersionRead> read_exact_version(const VersionStore& tier, const WosBackend& store,
                                       std::string_view table, std::string_view key, uint64_t ts);

}  // namespace vyk
