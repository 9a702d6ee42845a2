// Single-key roads of an in-memory database: insert, get (a hit in the write
// tier, a hit in the store, a miss that falls back to the version look-up),
// delete, and a snapshot read among versions. Keys are 16 bytes, values 100.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/constructors.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/versions.hpp"

namespace {

// Key indices wrap modulo kKeys, so timed loops of any length cycle over the same 100000 keys.
constexpr size_t kKeys = 100000;

// A three-letter prefix plus 13 zero-padded digits makes each key exactly 16 bytes, for example
// "ins0000000000042". The buffer of 17 leaves room for the terminator.
std::vector<std::string> make_keys(const char* prefix) {
    std::vector<std::string> keys(kKeys);
    for (size_t i = 0; i < kKeys; ++i) {
        char buffer[17];
        std::snprintf(buffer, sizeof buffer, "%s%013zu", prefix, i);
        keys[i] = buffer;
    }
    return keys;
}

std::shared_ptr<vyk::Database> open() { return *vyk::open_in_memory(); }

const std::string kValue(100, 'v');

void run_gets(benchmark::State& state, vyk::Database& db, const std::vector<std::string>& keys) {
    size_t i = 0;
    // Each iteration reads the next key in turn, wrapping after 100000.
    for (auto _ : state) benchmark::DoNotOptimize(vyk::engine_get(db, "t", keys[i++ % kKeys]));
}

void BM_Insert(benchmark::State& state) {
    auto db = open();
    const auto keys = make_keys("ins");
    size_t i = 0;
    for (auto _ : state) {
        // After 100000 iterations the keys repeat, so later inserts overwrite existing keys.
        benchmark::DoNotOptimize(vyk::insert_row(*db, "t", keys[i++ % kKeys], kValue));
    }
}
BENCHMARK(BM_Insert);

void BM_GetWriteTierHit(benchmark::State& state) {
    auto db = open();
    const auto keys = make_keys("get");
    for (const auto& key : keys) (void)vyk::insert_row(*db, "t", key, kValue);
    run_gets(state, *db, keys);
}
BENCHMARK(BM_GetWriteTierHit);

void BM_GetStoreHit(benchmark::State& state) {
    auto db = open();
    const auto keys = make_keys("sto");
    // Rows go straight into the primary MemoryWos store, bypassing insert_row, so the gets find
    // them in the store rather than the write tier.
    auto& store = *std::get<std::shared_ptr<vyk::MemoryWos>>(db->primary_wos.store);
    for (const auto& key : keys) vyk::memory_wos_insert(store, "t", key, kValue);
    run_gets(state, *db, keys);
}
BENCHMARK(BM_GetStoreHit);

// Nothing is inserted, so every get misses.
void BM_GetMiss(benchmark::State& state) {
    auto db = open();
    const auto keys = make_keys("mis");
    run_gets(state, *db, keys);
}
BENCHMARK(BM_GetMiss);

void BM_Delete(benchmark::State& state) {
    auto db = open();
    const auto keys = make_keys("del");
    size_t i = 0;
    for (auto _ : state) {
        // The re-insert of the key is left out of the timing, so only the delete is measured.
        state.PauseTiming();
        (void)vyk::insert_row(*db, "t", keys[i % kKeys], kValue);
        state.ResumeTiming();
        benchmark::DoNotOptimize(vyk::delete_key(*db, "t", keys[i++ % kKeys]));
    }
}
BENCHMARK(BM_Delete);

void BM_SnapshotRead(benchmark::State& state) {
    auto db = open();
    const auto keys = make_keys("snp");
    // Each key gets four versions, at timestamps 10, 20, 30 and 40. The snapshot at 25 falls
    // between the second and third.
    for (uint64_t ts = 1; ts <= 4; ++ts) {
        for (const auto& key : keys) (void)vyk::insert_versioned(*db, "t", key, kValue, ts * 10);
    }
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(vyk::get_snapshot(*db, "t", keys[i++ % kKeys], 25));
}
BENCHMARK(BM_SnapshotRead);

}  // namespace
