#include "util/striped_shared_mutex.hpp"

#include <atomic>

namespace vyk {

bool StripedSharedMutex::try_lock() {
    for (size_t i = 0; i < kStripes; ++i) {
        if (stripes_[i].mutex.try_lock()) continue;
        while (i-- > 0) stripes_[i].mutex.unlock();
        return false;
    }
    return true;
}

size_t StripedSharedMutex::thread_stripe() {
    static std::atomic<size_t> next{0};
    thread_local const size_t stripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripe;
}

}  // namespace vyk
