/*
 * Replays the log by reading every frame into memory first, then finding the last Checkpoint from
 * the back and applying only the records after it through apply, while timestamp_of tracks the
 * highest timestamp seen. Checkpoint, Commit and Rollback fall to apply's catch-all and change
 * nothing, though they still count in outcome.records.
 */
#include "wal/replay.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "common/overloaded.hpp"
#include "storage/tier_batch.hpp"
#include "storage/version_store.hpp"
#include "wal/wal_reader.hpp"

namespace vyk {

namespace {

Result<std::vector<WalRecord>> read_records(const std::string& path) {
    VYK_ASSIGN(const File file, File::open(path, O_RDONLY));
    std::vector<WalRecord> records;
    VYK_TRY(read_wal_frames(file, path, [&](WalRecord& record, std::string_view) -> Status {
        records.push_back(std::move(record));
        return {};
    }));
    return records;
}

Status apply(const ReplayTarget& target, WalRecord& record) {
    return std::visit(Overloaded{
                          [&](wal_record::Insert& r) -> Status {
                              return version_store_insert(target.tier, r.table, r.key, r.value);
                          },
                          [&](wal_record::Delete& r) -> Status {
                              // The tier's delete runs first; if it fails, the write-optimized
                              // store is left untouched.
                              VYK_TRY(version_store_delete(target.tier, r.table, r.key));
                              return target.delete_from_store(r.table, r.key);
                          },
                          [&](wal_record::Batch& r) -> Status {
                              // The rows are moved out, so the record holds none once applied.
                              return apply_batch(target.tier, r.table, std::move(r.rows));
                          },
                          [](const auto&) -> Status { return {}; },
                      },
                      record);
}

uint64_t timestamp_of(const WalRecord& record) {
    // A Checkpoint's sequence counts as its timestamp; Commit and Rollback give 0, so they never
    // raise the maximum.
    return std::visit(Overloaded{[](const wal_record::Insert& r) { return r.ts; },
                                 [](const wal_record::Delete& r) { return r.ts; },
                                 [](const wal_record::Batch& r) { return r.ts; },
                                 [](const wal_record::Checkpoint& r) { return r.sequence; },
                                 [](const auto&) { return uint64_t{0}; }},
                      record);
}

}  // namespace

Result<ReplayOutcome> replay_wal(const std::string& path, const ReplayTarget& target) {
    struct stat info;
    // A path that stat cannot reach replays nothing, with both counts zero.
    if (::stat(path.c_str(), &info) != 0) return ReplayOutcome{};
    VYK_ASSIGN(std::vector<WalRecord> records, read_records(path));

    auto last_checkpoint = std::find_if(records.rbegin(), records.rend(), [](const WalRecord& record) {
        return std::holds_alternative<wal_record::Checkpoint>(record);
    });
    // With no Checkpoint the search ends at rend and start is 0; otherwise start is one past it:
    // for [Insert, Checkpoint, Insert, Delete] the match sits 2 from rbegin, so start = 4 - 2 = 2.
    const size_t start = static_cast<size_t>(records.rend() - last_checkpoint);

    ReplayOutcome outcome;
    outcome.records = records.size() - start;
    if (start > 0) outcome.highest_ts = timestamp_of(records[start - 1]);
    for (size_t i = start; i < records.size(); ++i) {
        outcome.highest_ts = std::max(outcome.highest_ts, timestamp_of(records[i]));
        VYK_TRY(apply(target, records[i]));
    }
    return outcome;
}

}  // namespace vyk
