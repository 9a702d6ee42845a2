/*
 * Numbers threads in order of first call; each keeps its number thereafter.
 */
#include "util/thread_stripe.hpp"

#include <atomic>

namespace vyk {

size_t this_thread_stripe() {
    static std::atomic<size_t> next{0};
    thread_local const size_t stripe = next.fetch_add(1, std::memory_order_relaxed);
    return stripe;
}

}  // namespace vyk
