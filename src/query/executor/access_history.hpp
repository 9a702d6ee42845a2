// AccessHistory: the ring of marker bytes that statements leave in a
// database, one per event: 0 for each row that INSERT, UPDATE or DELETE
// writes, and, as an operator tree is built, 1 for a table scan, 2 for a
// hash aggregate and 3 for a hash join. It keeps the last `limit` markers;
// nothing reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vyk {

enum class AccessMarker : std::uint8_t { RowWrite = 0, TableScan = 1, HashAggregate = 2, HashJoin = 3 };

struct AccessHistory {
    std::deque<std::uint8_t> bytes;
    std::size_t limit = 1000;

    // Appends `marker`, first dropping the oldest entry when the ring is full.
    void record(AccessMarker marker) {
        if (!bytes.empty() && bytes.size() >= limit) bytes.pop_front();
        bytes.push_back(static_cast<std::uint8_t>(marker));
    }
};

}  // namespace vyk
