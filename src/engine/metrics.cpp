/*
 * Records latencies into a Histogram under its mutex and returns copies of its counts.
 */
#include "engine/metrics.hpp"

#include <algorithm>
#include <limits>

namespace vyk {

void Histogram::record(uint64_t micros) {
    // The first bound not below micros picks the bucket: 50 lands in bucket 1, 51 in bucket 2,
    // anything over 1000000 in bucket 11.
    const auto bound = std::lower_bound(kUpperBounds.begin(), kUpperBounds.end(), micros);
    const size_t bucket = static_cast<size_t>(bound - kUpperBounds.begin());
    std::lock_guard lock(mutex_);
    counts_.buckets[bucket] += 1;
    counts_.count += 1;
    const uint64_t room = std::numeric_limits<uint64_t>::max() - counts_.sum;
    counts_.sum += std::min(micros, room);
}

Histogram::Counts Histogram::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace vyk
