// One table store of the native write-optimized store holding 1M keys of 16
// bytes with values of 100 bytes: inserting and flushing them (one flush,
// which compacts them into pages), point gets that miss the page cache
// (keys spread over all pages) and that hit it (keys of 64 pages), and a
// full scan. Rates are keys per second. Also the open of a table log whose
// last record, of 8 MiB, is damaged (bytes per second of log), which reads
// the damaged record once however its value looks, then cuts it, keeping
// its bytes in a file beside the log.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "storage/native_wos/backend.hpp"
#include "storage/native_wos/table_log.hpp"
#include "util/tail_cut.hpp"

namespace {

constexpr size_t kKeys = 1'000'000;
const std::string kValue(100, 'v');

std::string key_of(size_t i) {
    char key[17];
    std::snprintf(key, sizeof key, "key%013zu", i);
    return key;
}

std::string make_scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

std::unique_ptr<vyk::TableStore> filled_store(const std::string& dir) {
    auto store = *vyk::TableStore::open(vyk::table_files(dir, "t"));
    const vyk::SharedBytes value = vyk::make_shared_bytes(kValue);
    for (size_t i = 0; i < kKeys; ++i) (void)store->insert(key_of(i), value);
    if (!store->flush()) std::abort();
    return store;
}

// The 1M-key store the read benchmarks share, removed at exit.
struct SharedStore {
    std::string dir = make_scratch_dir();
    std::unique_ptr<vyk::TableStore> store = filled_store(dir);
    ~SharedStore() {
        store.reset();
        std::filesystem::remove_all(dir);
    }
};

vyk::TableStore& shared_store() {
    static SharedStore shared;
    return *shared.store;
}

void BM_InsertAndFlush(benchmark::State& state) {
    for (auto _ : state) {
        const std::string dir = make_scratch_dir();
        benchmark::DoNotOptimize(filled_store(dir));
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_InsertAndFlush)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Gets of `keys` in a shuffled order.
void run_gets(benchmark::State& state, std::vector<std::string> keys) {
    vyk::TableStore& store = shared_store();
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    size_t i = 0;
    for (auto _ : state) {
        auto value = store.get(keys[i++ % keys.size()]);
        if (!value || *value == nullptr) std::abort();
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_GetColdPageCache(benchmark::State& state) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < kKeys; i += 7) keys.push_back(key_of(i));
    run_gets(state, std::move(keys));
}
BENCHMARK(BM_GetColdPageCache);

void BM_GetWarmPageCache(benchmark::State& state) {
    // 32 entries of 125 bytes fill a page: 64 pages hold the first 2048 keys.
    std::vector<std::string> keys;
    for (size_t i = 0; i < 64 * 32; ++i) keys.push_back(key_of(i));
    run_gets(state, std::move(keys));
}
BENCHMARK(BM_GetWarmPageCache);

void BM_FullScan(benchmark::State& state) {
    vyk::TableStore& store = shared_store();
    for (auto _ : state) {
        auto pairs = store.scan();
        if (!pairs || pairs->size() != kKeys) std::abort();
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenWithDamagedLastRecord(benchmark::State& state) {
    const std::string dir = make_scratch_dir();
    const vyk::TableFiles files = vyk::table_files(dir, "t");
    // A value that reads as plausible record lengths at every fourth byte.
    std::string value;
    while (value.size() < (8u << 20)) value.append("\x00\x00\x01\x00", 4);
    std::string log = vyk::encode_log_record("a", "1") + vyk::encode_log_record("b", value);
    log[log.size() / 2] ^= 0x01;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(files.log, std::ios::binary | std::ios::trunc) << log;
        std::filesystem::remove(vyk::cut_copy_path(files.log, 1));
        state.ResumeTiming();
        auto store = vyk::TableStore::open(files);
        if (!store || (*store)->logged_size() != 1) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenWithDamagedLastRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
