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

    void lock_shared() { stripes_[thread_stripe()].mutex.lock_shared(); }
    bool try_lock_shared() { return stripes_[thread_stripe()].mutex.try_lock_shared(); }
    void unlock_shared() { stripes_[thread_stripe()].mutex.unlock_shared(); }

private:
    struct alignas(64) Stripe {
        WriterPreferringMutex mutex;
    };

    // Fixed for the life of the thread, so that a hold and its release meet
    // the same stripe; threads take the stripes in turn.
    static size_t thread_stripe();

    std::array<Stripe, kStripes> stripes_;
};

}  // namespace vyk
