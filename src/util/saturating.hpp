// Saturating arithmetic on shared counters.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vyk {

// Lowers `counter` by `n`, stopping at 0, in one atomic step: another thread
// may have lowered or reset the counter since the amount was counted.
inline void saturating_subtract(std::atomic<uint64_t>& counter, uint64_t n) {
    uint64_t current = counter.load();
    while (!counter.compare_exchange_weak(current, current - std::min(current, n))) {
    }
}

}  // namespace vyk
