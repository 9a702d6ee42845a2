// Metrics: two latency histograms and sixteen operation counters, kept in
// memory. Nothing reads them and the library exports none of them.
//
// A histogram has 12 buckets with the upper bounds 10, 50, 100, 500, 1000,
// 5000, 10000, 50000, 100000, 500000 and 1000000 microseconds, the twelfth
// taking every larger value. Each bucket counts only its own range (the
// counts are not cumulative); the sum saturates at the largest u64.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "util/striped_counter.hpp"

namespace vyk {

class Histogram {
public:
    static constexpr size_t kBuckets = 12;
    static constexpr std::array<uint64_t, kBuckets - 1> kUpperBounds = {
        10, 50, 100, 500, 1000, 5000, 10000, 50000, 100000, 500000, 1000000};

    struct Counts {
        std::array<uint64_t, kBuckets> buckets{};
        uint64_t sum = 0;
        uint64_t count = 0;
    };

    Histogram(std::string_view name, std::string_view help) : name_(name), help_(help) {}

    void record(uint64_t micros);
    Counts counts() const;
    std::string_view name() const { return name_; }
    std::string_view help() const { return help_; }

private:
    std::string_view name_;
    std::string_view help_;
    mutable std::mutex mutex_;
    Counts counts_;
};

// The positions of the operation counters; those named spare_* are never
// incremented.
enum class Counter : size_t {
    insert_count,
    get_count,
    delete_count,
    statement_count,
    spare_5,
    write_tier_hits,
    write_tier_misses,
    spare_8,
    spare_9,
    store_hits,
    store_misses,
    spare_12,
    spare_13,
    spare_14,
    spare_15,
    spare_16,
};

struct Metrics {
    static constexpr size_t kCounters = 16;

    Histogram query_latency{"vyk_query_latency_us", "SQL query execution latency in microseconds"};
    Histogram insert_latency{"vyk_insert_latency_us", "INSERT operation latency in microseconds"};
    // Striped: every insert and get of every thread counts itself.
    std::array<StripedCounter, kCounters> counters{};

    void increment(Counter counter, uint64_t by = 1) { counters[static_cast<size_t>(counter)].add(by); }
    uint64_t value(Counter counter) const { return counters[static_cast<size_t>(counter)].load(); }
};

}  // namespace vyk
