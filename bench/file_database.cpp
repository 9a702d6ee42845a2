// A file-based database beside an in-memory one, in the same run, through
// the C interface: 1M single inserts, 1M gets, one full scan and a 1M-row
// insert in batches of 10000 (16-byte keys, 100-byte values), each on a
// fresh database; 9999 single inserts, which stay below the flush
// threshold, so that the log's own cost shows apart from the flushes into
// the stores; and, for the file-based one, the reopen after 1M
// acknowledged inserts, with a flush before the close (the log is then one
// checkpoint) and without (the reopen replays all 1M records). Compare
// items_per_second of the /memory and /file rows; goal: a file-based insert
// costs at most 1.5x an in-memory one, and the reopen after a flush takes
// well under a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vyk.h"

namespace {

constexpr size_t kKeys = 1'000'000;
constexpr size_t kBatch = 10'000;
enum Kind { kMemory = 0, kFile = 1 };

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

// A fresh directory for each file-based database, removed when done.
class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vyk-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern + "/db";
    }
    ~Scratch() { std::filesystem::remove_all(std::filesystem::path(dir_).parent_path()); }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

DatabaseHandle* open(Kind kind, const Scratch& scratch) {
    return kind == kFile ? vyk_open(scratch.dir().c_str()) : vyk_open_in_memory();
}

void insert_all(DatabaseHandle* db) {
    for (const std::string& key : keys()) vyk_insert(db, "t", u8(key), key.size(), u8(kValue), kValue.size());
}

const char* label(Kind kind) { return kind == kFile ? "file" : "memory"; }

void BM_Insert(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        DatabaseHandle* db = open(kind, scratch);
        state.ResumeTiming();
        insert_all(db);
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_InsertBelowFlush(benchmark::State& state) {
    constexpr size_t kBelowThreshold = 9'999;
    const Kind kind = static_cast<Kind>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        DatabaseHandle* db = open(kind, scratch);
        state.ResumeTiming();
        for (size_t i = 0; i < kBelowThreshold; ++i)
            vyk_insert(db, "t", u8(keys()[i]), keys()[i].size(), u8(kValue), kValue.size());
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBelowThreshold));
}

void BM_Get(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    Scratch scratch;
    DatabaseHandle* db = open(kind, scratch);
    insert_all(db);
    for (auto _ : state) {
        for (const std::string& key : keys()) {
            uint8_t* value = nullptr;
            size_t len = 0;
            if (vyk_get(db, "t", u8(key), key.size(), &value, &len) == 0) vyk_free_value(value, len);
        }
    }
    vyk_close(db);
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_Scan(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    Scratch scratch;
    DatabaseHandle* db = open(kind, scratch);
    insert_all(db);
    for (auto _ : state) {
        ScanResult* result = nullptr;
        if (vyk_scan(db, "t", &result) == 0) {
            benchmark::DoNotOptimize(vyk_scan_result_count(result));
            vyk_scan_result_free(result);
        }
    }
    vyk_close(db);
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_InsertBatch(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    std::vector<const uint8_t*> key_ptrs, value_ptrs;
    std::vector<size_t> key_lens, value_lens;
    for (const std::string& key : keys()) {
        key_ptrs.push_back(u8(key));
        key_lens.push_back(key.size());
        value_ptrs.push_back(u8(kValue));
        value_lens.push_back(kValue.size());
    }
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        DatabaseHandle* db = open(kind, scratch);
        state.ResumeTiming();
        for (size_t at = 0; at < kKeys; at += kBatch)
            vyk_insert_batch(db, "t", &key_ptrs[at], &key_lens[at], &value_ptrs[at], &value_lens[at], kBatch);
        state.PauseTiming();
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

// The reopen of a file-based database after 1M inserts; range(0) is 1 when
// the database was flushed before its close.
void BM_Reopen(benchmark::State& state) {
    const bool flushed = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        DatabaseHandle* db = vyk_open(scratch.dir().c_str());
        insert_all(db);
        if (flushed) vyk_flush(db);
        vyk_close(db);
        state.ResumeTiming();
        db = vyk_open(scratch.dir().c_str());
        state.PauseTiming();
        if (db == nullptr) state.SkipWithError("the reopen failed");
        vyk_close(db);
        state.ResumeTiming();
    }
    state.SetLabel(flushed ? "after a flush" : "replaying 1M records");
}

}  // namespace

BENCHMARK(BM_Insert)->Arg(kMemory)->Arg(kFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_InsertBelowFlush)->Arg(kMemory)->Arg(kFile)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_Get)->Arg(kMemory)->Arg(kFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Scan)->Arg(kMemory)->Arg(kFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InsertBatch)->Arg(kMemory)->Arg(kFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Reopen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
