// StripedCounter: a count that many threads change at once and few read,
// such as the writes pending since a flush. Each thread adds into its own
// stripe (util/thread_stripe.hpp), one cache line per stripe, so writers on
// different threads never contend for one line; a read sums the stripes.
//
// The stripes are signed and only their sum means anything: a thread may
// lower the count by what others raised. The sum read while others write
// lies between the counts at the start and at the end of the read, and a
// sum below 0 (a lowering that overtook its raise) reads as 0.
// `subtract_to_zero` lowers by at most the count it reads, so the count
// stops at 0 as long as no two lowerings race.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "util/thread_stripe.hpp"

namespace vyk {

class StripedCounter {
public:
    static constexpr size_t kStripes = 16;

    // A reader that sees the raised count also sees what the adding thread
    // wrote before it (release and acquire).
    void add(uint64_t n) { stripe().fetch_add(static_cast<int64_t>(n), std::memory_order_release); }

    void subtract(uint64_t n) { stripe().fetch_sub(static_cast<int64_t>(n), std::memory_order_release); }

    // Lowers the count by `n`, stopping at 0.
    void subtract_to_zero(uint64_t n) {
        const uint64_t current = load();
        subtract(n < current ? n : current);
    }

    uint64_t load() const {
        int64_t sum = 0;
        for (const Stripe& s : stripes_) sum += s.value.load(std::memory_order_acquire);
        return sum > 0 ? static_cast<uint64_t>(sum) : 0;
    }

    // Sets the count to 0; only when no other thread changes it meanwhile.
    void reset() {
        for (Stripe& s : stripes_) s.value.store(0, std::memory_order_relaxed);
    }

private:
    struct alignas(64) Stripe {
        std::atomic<int64_t> value{0};
    };

    std::atomic<int64_t>& stripe() { return stripes_[this_thread_stripe() % kStripes].value; }

    std::array<Stripe, kStripes> stripes_;
};

}  // namespace vyk
