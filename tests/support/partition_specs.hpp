// PartitionSpecs of the parent table "t" for routing tests, with as many
// partitions as ranges.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "storage/partition.hpp"

namespace vyk::testing {

inline constexpr int64_t kMaxKey = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinKey = std::numeric_limits<int64_t>::min();

inline PartitionSpec range_spec(std::vector<PartitionRange> ranges) {
    const uint64_t count = ranges.size();
    return {RangeStrategy{"id", std::move(ranges)}, "t", count};
}

inline PartitionSpec auto_spec(int64_t interval, uint64_t max, std::vector<PartitionRange> ranges) {
    const uint64_t count = ranges.size();
    return {AutoRangeStrategy{"id", interval, max, std::move(ranges)}, "t", count};
}

}  // namespace vyk::testing
