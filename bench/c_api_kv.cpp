// The key-value exports as a host calls them, on 1M keys of 16 bytes with
// 100-byte values: vyk_insert one key at a time, vyk_insert_batch in batches
// of the given size, vyk_get of every key, and one vyk_scan of the table.
// Each iteration handles all keys; compare items_per_second (wall-clock, as
// the batch apply runs on the pool) between rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vyk.h"

namespace {

constexpr size_t kKeys = 1'000'000;

const std::vector<std::string>& keys() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out(kKeys);
        for (size_t i = 0; i < kKeys; ++i) {
            char buffer[17];
            std::snprintf(buffer, sizeof buffer, "key%013zu", i);
            out[i] = buffer;
        }
        return out;
    }();
    return all;
}

const std::string kValue(100, 'v');

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void insert_all(DatabaseHandle* db) {
    for (const std::string& key : keys()) vyk_insert(db, "t", u8(key), key.size(), u8(kValue), kValue.size());
}

void BM_Insert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        DatabaseHandle* db = vyk_open_in_memory();
        state.ResumeTiming();
        insert_all(db);
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InsertBatch(benchmark::State& state) {
    const size_t batch = static_cast<size_t>(state.range(0));
    std::vector<const uint8_t*> key_ptrs(kKeys), value_ptrs(kKeys, u8(kValue));
    std::vector<size_t> key_lens(kKeys), value_lens(kKeys, kValue.size());
    for (size_t i = 0; i < kKeys; ++i) {
        key_ptrs[i] = u8(keys()[i]);
        key_lens[i] = keys()[i].size();
    }
    for (auto _ : state) {
        state.PauseTiming();
        DatabaseHandle* db = vyk_open_in_memory();
        state.ResumeTiming();
        for (size_t first = 0; first < kKeys; first += batch) {
            vyk_insert_batch(db, "t", &key_ptrs[first], &key_lens[first], &value_ptrs[first], &value_lens[first],
                             std::min(batch, kKeys - first));
        }
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_InsertBatch)->Arg(100)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One database of 1M keys, most of them flushed into the store as inserts
// pass the flush threshold.
DatabaseHandle* filled() {
    static DatabaseHandle* db = [] {
        DatabaseHandle* handle = vyk_open_in_memory();
        insert_all(handle);
        return handle;
    }();
    return db;
}

void BM_Get(benchmark::State& state) {
    DatabaseHandle* db = filled();
    for (auto _ : state) {
        for (const std::string& key : keys()) {
            uint8_t* value = nullptr;
            size_t len = 0;
            vyk_get(db, "t", u8(key), key.size(), &value, &len);
            vyk_free_value(value, len);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_Get)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Scan(benchmark::State& state) {
    DatabaseHandle* db = filled();
    for (auto _ : state) {
        ScanResult* result = nullptr;
        vyk_scan(db, "t", &result);
        benchmark::DoNotOptimize(vyk_scan_result_count(result));
        vyk_scan_result_free(result);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
