/*
 * Tries each stripe in order; at the first busy one, releases those held, in reverse, and fails.
 */
#include "util/striped_shared_mutex.hpp"

namespace vyk {

bool StripedSharedMutex::try_lock() {
    for (size_t i = 0; i < kStripes; ++i) {
        if (stripes_[i].mutex.try_lock()) continue;
        while (i-- > 0) stripes_[i].mutex.unlock();
        return false;
    }
    return true;
}

}  // namespace vyk
