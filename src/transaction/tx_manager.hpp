// TxManager: the commit-timestamp authority of a database.
//
// `timestamp` holds the last commit timestamp handed out; a new manager
// starts it at 1, so the first timestamp allocated is 2. It never wraps:
// once it holds the largest value, no timestamp is left to hand out, and
// it stays there (a wrapped counter would hand out timestamps that read as
// older than every version written). `active_snapshots`
// maps a registered snapshot to its read timestamp; garbage collection takes
// its watermark from the smallest of them. Nothing registers snapshots yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "util/sharded_map.hpp"

namespace vyk {

struct TxManager {
    std::shared_ptr<std::atomic<uint64_t>> timestamp = std::make_shared<std::atomic<uint64_t>>(1);
    std::shared_ptr<ShardedMap<uint64_t>> active_snapshots = std::make_shared<ShardedMap<uint64_t>>();

    // The next timestamp, one above the last; none once the counter holds
    // the largest value.
    std::optional<uint64_t> allocate_commit_ts() {
        uint64_t seen = timestamp->load();
        do {
            if (seen == std::numeric_limits<uint64_t>::max()) return std::nullopt;
        } while (!timestamp->compare_exchange_weak(seen, seen + 1));
        return seen + 1;
    }
    uint64_t current_timestamp() const { return timestamp->load(); }

    // Raises the counter to at least `ts`, so that no later allocation
    // answers `ts` or below (replay of a log that speaks of it).
    void raise_past(uint64_t ts) {
        uint64_t seen = timestamp->load();
        while (seen < ts && !timestamp->compare_exchange_weak(seen, ts)) {
        }
    }
};

std::shared_ptr<TxManager> new_tx_manager();

}  // namespace vyk
