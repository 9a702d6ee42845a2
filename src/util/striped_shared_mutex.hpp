// StripedSharedMutex: a reader-writer lock for state that every operation of
// a hot path reads and few change. A reader takes one of kStripes locks, the
// one of its thread, so readers on different threads write different cache
// lines instead of all counting themselves into one; a writer takes every
// stripe, in order, and releases them in reverse.
//
// The stripes are WriterPreferringMutex: a writer waits only for the readers
// already inside, never for readers that come after it. The same rule holds
// as there: a thread must not take it shared twice at once.
#pragma once

#include <array>
#include <cstddef>

#include "util/thread_stripe.hpp"
#include "util/writer_preferring_mutex.hpp"

namespace vyk {

class StripedSharedMutex {
public:
    static constexpr size_t kStripes = 16;

    void lock() {
        for (Stripe& stripe : stripes_) stripe.mutex.lock();
    }
    void unlock() {
        for (size_t i = kStripes; i-- > 0;) stripes_[i].mutex.unlock();
    }
    bool try_lock();

    void lock_shared() { thread_stripe().mutex.lock_shared(); }
    bool try_lock_shared() { return thread_stripe().mutex.try_lock_shared(); }
    void unlock_shared() { thread_stripe().mutex.unlock_shared(); }

private:
    struct alignas(64) Stripe {
        WriterPreferringMutex mutex;
    };

    // Fixed for the life of the thread (util/thread_stripe.hpp), so that a
    // hold and its release meet the same stripe.
    Stripe& thread_stripe() { return stripes_[this_thread_stripe() % kStripes]; }

    std::array<Stripe, kStripes> stripes_;
};

}  // namespace vyk
