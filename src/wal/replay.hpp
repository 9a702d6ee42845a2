// Replay of "wal.log" at open: the records after the last Checkpoint applied
// again, in log order, to the write tier.
//
// The whole log is read before anything is applied. Its first damaged frame
// ends it (wal_reader.hpp; `open_wal` has already cut it off), and a damaged
// Checkpoint fails the replay with nothing applied.
//
//   record      applied as
//   Insert      an insert into the tier (a versioned write is logged as the
//               insert of its versioned key and tagged value)
//   Delete      a delete from the tier and from the table's write-optimized
//               store, where the key may lie after an earlier flush
//   Batch       apply_batch of its rows
//   Checkpoint, Commit, Rollback: skipped
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

struct VersionStore;

struct ReplayTarget {
    VersionStore& tier;
    // Removes `key` from the write-optimized store that serves `table`.
    std::function<Status(std::string_view table, std::string_view key)> delete_from_store;
};

struct ReplayOutcome {
    // Records after the last Checkpoint, skipped kinds included.
    uint64_t records = 0;
    // How far the commit-timestamp counter had handed out timestamps, as the
    // log records it: the highest of the last Checkpoint's sequence and the
    // `ts` of every record after it (wal_record.hpp).
    uint64_t highest_ts = 0;
};

// Replays the log at `path`; a file that is absent replays nothing. The
// first failing application ends the replay with its error, the records
// before it staying applied.
Result<ReplayOutcome> replay_wal(const std::string& path, const ReplayTarget& target);

}  // namespace vyk
