// The flush of the write tier as an SQL load meets it: 10000 pending rows
// of about 1.16 KB under integer keys, spread over the four shard tables of
// one SQL table,
// moved into the memory store that grows flush after flush. The time is per
// flushed row (filling the tier is not timed); BM_FlushOneTable puts the
// same rows in one table, which drains on the caller's thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/constructors.hpp"
#include "engine/flush.hpp"
#include "storage/version_store.hpp"

namespace {

constexpr size_t kRowsPerFlush = 10000;
constexpr size_t kValueBytes = 1160;

void run_flushes(benchmark::State& state, size_t tables) {
    auto db = *vyk::open_in_memory();
    std::vector<std::string> names;
    for (size_t t = 0; t < tables; ++t) names.push_back("rows/" + std::to_string(t));
    const std::string value(kValueBytes, 'v');
    size_t next_key = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < kRowsPerFlush; ++i, ++next_key) {
            // An integer key as INSERT stores it: 8 bytes, little-endian.
            const uint64_t id = next_key;
            const std::string key(reinterpret_cast<const char*>(&id), sizeof id);
            (void)vyk::version_store_insert(db->version_store, names[next_key % tables], key, value);
        }
        state.ResumeTiming();
        if (!vyk::flush_table(*db)) state.SkipWithError("flush failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRowsPerFlush));
}

void BM_FlushFourTables(benchmark::State& state) { run_flushes(state, 4); }
void BM_FlushOneTable(benchmark::State& state) { run_flushes(state, 1); }

BENCHMARK(BM_FlushFourTables)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlushOneTable)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
