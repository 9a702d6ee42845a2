// The key-value workload the benchmarks share: a dataset of 16-byte keys and
// 100-byte values laid out flat, the loops that write, read and scan it
// through the C interface, and the helpers that time them.
//
// Keys are either numbered ("key" and 13 digits: key0000000000000, ...) with
// every value 100 bytes of 'v', or random bytes. No key ends in C4 7A and no
// value begins with 00 01 or 00 02: vyk reads those forms as versioned keys
// and version tags, so a workload holding them would measure something else.
// Numbered keys and 'v' values are text and never take those forms; random
// ones are mended where they would.
//
// Nothing here needs Google Benchmark, so that programs with their own main
// use it too; the loop over benchmark iterations takes the state as a
// template argument.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "vyk.h"

namespace vyk::bench {

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;

struct KvDataset {
    size_t count = 0;
    std::vector<uint8_t> keys;    // count * kKeyBytes
    std::vector<uint8_t> values;  // count * kValueBytes
    // Every index once, in the order gets visit the keys: ascending for a
    // numbered dataset, shuffled for a random one.
    std::vector<size_t> get_order;

    const uint8_t* key(size_t i) const { return keys.data() + i * kKeyBytes; }
    const uint8_t* value(size_t i) const { return values.data() + i * kValueBytes; }
};

inline KvDataset numbered_dataset(size_t count) {
    KvDataset data;
    data.count = count;
    data.keys.resize(count * kKeyBytes);
    data.values.assign(count * kValueBytes, 'v');
    char buffer[kKeyBytes + 1];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "key%013zu", i);
        std::memcpy(data.keys.data() + i * kKeyBytes, buffer, kKeyBytes);
    }
    data.get_order.resize(count);
    std::iota(data.get_order.begin(), data.get_order.end(), size_t{0});
    return data;
}

// The same dataset for the same count and seed.
inline KvDataset random_dataset(size_t count, uint64_t seed) {
    KvDataset data;
    data.count = count;
    data.keys.resize(count * kKeyBytes);
    data.values.resize(count * kValueBytes);
    std::mt19937_64 random(seed);
    const auto fill = [&](uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t word = random();
            std::memcpy(out + i, &word, std::min<size_t>(8, n - i));
        }
    };
    for (size_t i = 0; i < count; ++i) {
        uint8_t* key = data.keys.data() + i * kKeyBytes;
        fill(key, kKeyBytes);
        if (key[kKeyBytes - 2] == 0xC4 && key[kKeyBytes - 1] == 0x7A) key[kKeyBytes - 1] = 0x7B;
        uint8_t* value = data.values.data() + i * kValueBytes;
        fill(value, kValueBytes);
        if (value[0] == 0x00) value[0] = 0x01;
    }
    data.get_order.resize(count);
    std::iota(data.get_order.begin(), data.get_order.end(), size_t{0});
    std::shuffle(data.get_order.begin(), data.get_order.end(), random);
    return data;
}

// The arrays vyk_insert_batch takes, for every pair of a dataset at once, so
// that each batch is a slice of them.
struct BatchArrays {
    explicit BatchArrays(const KvDataset& data)
        : keys(data.count), values(data.count), key_lens(data.count, kKeyBytes), value_lens(data.count, kValueBytes) {
        for (size_t i = 0; i < data.count; ++i) {
            keys[i] = data.key(i);
            values[i] = data.value(i);
        }
    }

    std::vector<const uint8_t*> keys, values;
    std::vector<size_t> key_lens, value_lens;
};

inline void insert_all(DatabaseHandle* db, const KvDataset& data) {
    for (size_t i = 0; i < data.count; ++i) vyk_insert(db, "t", data.key(i), kKeyBytes, data.value(i), kValueBytes);
}

inline void insert_batches(DatabaseHandle* db, const BatchArrays& arrays, size_t batch) {
    const size_t count = arrays.keys.size();
    for (size_t first = 0; first < count; first += batch) {
        vyk_insert_batch(db, "t", &arrays.keys[first], &arrays.key_lens[first], &arrays.values[first],
                         &arrays.value_lens[first], std::min(batch, count - first));
    }
}

// Gets every key in the dataset's get order.
inline void get_all(DatabaseHandle* db, const KvDataset& data) {
    for (size_t i : data.get_order) {
        uint8_t* value = nullptr;
        size_t len = 0;
        if (vyk_get(db, "t", data.key(i), kKeyBytes, &value, &len) == 0) vyk_free_value(value, len);
    }
}

// Scans the whole table and answers how many pairs it held.
inline size_t scan_all(DatabaseHandle* db) {
    ScanResult* result = nullptr;
    if (vyk_scan(db, "t", &result) != 0) return 0;
    const size_t count = vyk_scan_result_count(result);
    vyk_scan_result_free(result);
    return count;
}

// Runs `work(db)` once in each iteration of a Google Benchmark state, on a
// database that `open()` makes for it; only the work is timed, not the open
// nor the close. (`State` is a template parameter so that programs timing
// themselves need not include Google Benchmark; clang cannot see through it
// that the loop variable is meant to go unused.)
template <class State, class Open, class Work>
void time_on_fresh_database(State& state, Open open, Work work) {
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        DatabaseHandle* db = open();
        state.ResumeTiming();
        work(db);
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
}

// The wall-clock seconds `work` takes, for programs that time themselves.
inline double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vyk::bench
