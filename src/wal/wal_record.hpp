// WalRecord: one entry of the engine's write-ahead log.
//
// A tagged union of six variants. A variant's index in `WalRecord` is the
// index written into its binary payload (wal_codec.hpp) and must never be
// reordered. The write paths log `Insert`, `Delete` and `Batch` with `ts` 0,
// except the `Insert` of a versioned write, whose `ts` is how far the
// commit-timestamp counter had handed out timestamps (logs of earlier builds
// hold the version's commit timestamp there); a `Checkpoint` marks where
// replay starts and its `sequence` is the counter's value then; `Commit` and
// `Rollback` are read and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "storage/kv_pair.hpp"

namespace vyk {

namespace wal_record {

struct Insert {
    std::string table;  // UTF-8
    std::string key;
    std::string value;
    uint64_t ts = 0;
    friend bool operator==(const Insert&, const Insert&) = default;
};

struct Delete {
    std::string table;  // UTF-8
    std::string key;
    uint64_t ts = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
};

struct Checkpoint {
    uint64_t sequence = 0;
    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

struct Commit {
    uint64_t tx_id = 0;
    friend bool operator==(const Commit&, const Commit&) = default;
};

struct Rollback {
    uint64_t tx_id = 0;
    friend bool operator==(const Rollback&, const Rollback&) = default;
};

struct Batch {
    std::string table;  // UTF-8
    KvPairs rows;       // in the order they are applied
    uint64_t ts = 0;
    friend bool operator==(const Batch&, const Batch&) = default;
};

}  // namespace wal_record

using WalRecord = std::variant<wal_record::Insert, wal_record::Delete, wal_record::Checkpoint,
                               wal_record::Commit, wal_record::Rollback, wal_record::Batch>;

inline constexpr uint32_t kWalRecordVariants = std::variant_size_v<WalRecord>;
static_assert(kWalRecordVariants == 6);

}  // namespace vyk
