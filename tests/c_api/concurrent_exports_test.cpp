// Exports called from several host threads on one handle at once: batches
// (on the parallel path), single writes, deletes, flushes, garbage
// collection, versions and scans.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.hpp"
#include "vyk.h"

namespace {

using vyk::testing::u8;

// Formats e.g. writer 2, index 37 as "w2-000037": the writer's number keeps each writer's keys
// apart from the others'.
std::string key_of(int writer, int i) {
    char buf[32];
    snprintf(buf, sizeof buf, "w%d-%06d", writer, i);
    return buf;
}

// Builds the four parallel arrays vyk_insert_batch takes, one pointer and one length per key and
// per value. The pointers point into the strings of `rows`, so `rows` must outlive the call.
int32_t insert_batch(DatabaseHandle* handle, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<const uint8_t*> keys, values;
    std::vector<size_t> key_lens, value_lens;
    for (const auto& [key, value] : rows) {
        keys.push_back(u8(key));
        key_lens.push_back(key.size());
        values.push_back(u8(value));
        value_lens.push_back(value.size());
    }
    return vyk_insert_batch(handle, "t", keys.data(), key_lens.data(), values.data(), value_lens.data(),
                            rows.size());
}

// The live pairs of "t" as vyk_scan reports them.
std::map<std::string, std::string> scan(DatabaseHandle* handle) {
    // Copies each key and value into the map before the result is freed at the end.
    std::map<std::string, std::string> out;
    ScanResult* result = nullptr;
    EXPECT_EQ(vyk_scan(handle, "t", &result), 0);
    for (size_t i = 0; i < vyk_scan_result_count(result); ++i) {
        const uint8_t *key, *value;
        size_t key_len, value_len;
        EXPECT_EQ(vyk_scan_result_key(result, i, &key, &key_len), 0);
        EXPECT_EQ(vyk_scan_result_value(result, i, &value, &value_len), 0);
        out.emplace(std::string(reinterpret_cast<const char*>(key), key_len),
                    std::string(reinterpret_cast<const char*>(value), value_len));
    }
    vyk_scan_result_free(result);
    return out;
}

// Each writer owns its keys: it rewrites them in batches large enough for the
// parallel path, deletes every third, and checks its own reads, while other
// threads flush, collect versions and scan. Every write and delete that
// returned must hold afterwards.
TEST(ConcurrentExportsTest, WritesDeletesFlushesAndCollectionLoseNothing) {
    DatabaseHandle* handle = vyk_open_in_memory();
    ASSERT_NE(handle, nullptr);
    constexpr int kWriters = 3;
    constexpr int kKeys = 1500;
    constexpr int kRounds = 4;
    // The flushing and scanning threads loop until this reaches zero. Each writer lowers it once,
    // after its last round.
    std::atomic<int> writers_left{kWriters};
    std::atomic<int> wrong_reads{0};
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<std::pair<std::string, std::string>> rows;
                for (int i = 0; i < kKeys; ++i) rows.emplace_back(key_of(w, i), std::to_string(round));
                if (insert_batch(handle, rows) != 0) ++failures;
                // Deletes indexes 0, 3, 6 and so on, 500 of the 1500 keys. A read straight after
                // its own delete must answer -4, the not-found status, even while other threads
                // flush and collect.
                for (int i = 0; i < kKeys; i += 3) {
                    const std::string key = key_of(w, i);
                    if (vyk_delete(handle, "t", u8(key), key.size()) != 0) ++failures;
                    uint8_t* value = nullptr;
                    size_t len = 0;
                    if (vyk_get(handle, "t", u8(key), key.size(), &value, &len) != -4) ++wrong_reads;
                }
                // Index 1 is never deleted (1 % 3 != 0), so it must hold this round's value,
                // written by the batch above.
                const std::string kept = key_of(w, 1);
                uint8_t* value = nullptr;
                size_t len = 0;
                if (vyk_get(handle, "t", u8(kept), kept.size(), &value, &len) != 0) {
                    ++wrong_reads;
                } else {
                    if (std::string(reinterpret_cast<const char*>(value), len) != std::to_string(round))
                        ++wrong_reads;
                    vyk_free_value(value, len);
                }
                const std::string versioned = "v" + std::to_string(w);
                const std::string payload = std::to_string(round);
                // Writes the version at a freshly allocated timestamp, then reads a snapshot at
                // that same timestamp, which must see exactly this round's payload.
                const uint64_t ts = vyk_allocate_commit_ts(handle);
                if (vyk_insert_versioned(handle, "t", u8(versioned), versioned.size(), u8(payload),
                                         payload.size(), ts) != 0)
                    ++failures;
                if (vyk_get_snapshot(handle, "t", u8(versioned), versioned.size(), ts, &value, &len) != 0) {
                    ++wrong_reads;
                } else {
                    if (std::string(reinterpret_cast<const char*>(value), len) != payload) ++wrong_reads;
                    vyk_free_value(value, len);
                }
            }
            --writers_left;
        });
    }
    // Flushes and collects old versions over and over while the writers run. A failure of either
    // call counts as one failure.
    threads.emplace_back([&] {
        while (writers_left > 0) {
            size_t removed = 0;
            if (vyk_flush(handle) != 0 || vyk_gc(handle, &removed) != 0) ++failures;
        }
    });
    // Scans "t" both ways over and over while the writers run, only to call them alongside the
    // writes; the pairs it reads are not checked.
    threads.emplace_back([&] {
        while (writers_left > 0) {
            ZeroCopyResult* packed = nullptr;
            if (vyk_scan_zero_copy(handle, "t", &packed) != 0) ++failures;
            vyk_zero_copy_result_free(packed);
            (void)scan(handle);
        }
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrong_reads.load(), 0);
    // After all threads are joined, with 4 rounds, every index divisible by 3 must be gone and
    // every other key must hold "3", the last round's value.
    const std::map<std::string, std::string> pairs = scan(handle);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kKeys; ++i) {
            auto it = pairs.find(key_of(w, i));
            if (i % 3 == 0) {
                EXPECT_EQ(it, pairs.end()) << key_of(w, i);
            } else {
                ASSERT_NE(it, pairs.end()) << key_of(w, i);
                EXPECT_EQ(it->second, std::to_string(kRounds - 1)) << key_of(w, i);
            }
        }
        // Each writer's versioned key, written into the same table "t", shows in the plain scan
        // with its last payload.
        auto version = pairs.find("v" + std::to_string(w));
        ASSERT_NE(version, pairs.end());
        EXPECT_EQ(version->second, std::to_string(kRounds - 1));
    }
    vyk_close(handle);
}

}  // namespace
