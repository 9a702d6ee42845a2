// The key-value exports as a host calls them, on 1M keys of 16 bytes with
// 100-byte values: vyk_insert one key at a time, vyk_insert_batch in batches
// of the given size, vyk_get of every key, and one vyk_scan of the table.
// Each iteration handles all keys; compare items_per_second (wall-clock, as
// the batch apply runs on the pool) between rows.
#include <benchmark/benchmark.h>

#include "support/kv_workload.hpp"

namespace {

using namespace vyk::bench;

constexpr size_t kKeys = 1'000'000;

const KvDataset& data() {
    static const KvDataset all = numbered_dataset(kKeys);
    return all;
}

void BM_Insert(benchmark::State& state) {
    time_on_fresh_database(state, vyk_open_in_memory, [](DatabaseHandle* db) { insert_all(db, data()); });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InsertBatch(benchmark::State& state) {
    const size_t batch = static_cast<size_t>(state.range(0));
    const BatchArrays arrays(data());
    time_on_fresh_database(state, vyk_open_in_memory,
                           [&](DatabaseHandle* db) { insert_batches(db, arrays, batch); });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_InsertBatch)->Arg(100)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One database of 1M keys, most of them flushed into the store as inserts
// pass the flush threshold.
DatabaseHandle* filled() {
    static DatabaseHandle* db = [] {
        DatabaseHandle* handle = vyk_open_in_memory();
        insert_all(handle, data());
        return handle;
    }();
    return db;
}

void BM_Get(benchmark::State& state) {
    DatabaseHandle* db = filled();
    for (auto _ : state) get_all(db, data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_Get)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Scan(benchmark::State& state) {
    DatabaseHandle* db = filled();
    for (auto _ : state) benchmark::DoNotOptimize(scan_all(db));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
