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

#include <filesystem>
#include <memory>
#include <string>

#include "support/kv_workload.hpp"

namespace {

using namespace vyk::bench;

constexpr size_t kKeys = 1'000'000;
constexpr size_t kBatch = 10'000;
enum Kind { kMemory = 0, kFile = 1 };

const KvDataset& data() {
    static const KvDataset all = numbered_dataset(kKeys);
    return all;
}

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

const char* label(Kind kind) { return kind == kFile ? "file" : "memory"; }

// Opens a fresh database of `kind` each time it is called, in a fresh
// directory; the directory of the one before is removed then.
class FreshDatabases {
public:
    explicit FreshDatabases(Kind kind) : kind_(kind) {}
    DatabaseHandle* operator()() {
        scratch_ = std::make_unique<Scratch>();
        return open(kind_, *scratch_);
    }

private:
    Kind kind_;
    std::unique_ptr<Scratch> scratch_;
};

void BM_Insert(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    time_on_fresh_database(state, FreshDatabases(kind), [](DatabaseHandle* db) { insert_all(db, data()); });
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_InsertBelowFlush(benchmark::State& state) {
    constexpr size_t kBelowThreshold = 9'999;
    const Kind kind = static_cast<Kind>(state.range(0));
    time_on_fresh_database(state, FreshDatabases(kind), [](DatabaseHandle* db) {
        for (size_t i = 0; i < kBelowThreshold; ++i)
            vyk_insert(db, "t", data().key(i), kKeyBytes, data().value(i), kValueBytes);
    });
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBelowThreshold));
}

// A database of `kind` holding every key, for the benchmarks that read it.
class FilledDatabase {
public:
    explicit FilledDatabase(Kind kind) : db_(open(kind, scratch_)) { insert_all(db_, data()); }
    ~FilledDatabase() { vyk_close(db_); }
    FilledDatabase(const FilledDatabase&) = delete;
    FilledDatabase& operator=(const FilledDatabase&) = delete;
    DatabaseHandle* get() const { return db_; }

private:
    Scratch scratch_;  // made before the database opens, removed after it closes
    DatabaseHandle* db_;
};

void BM_Get(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    const FilledDatabase filled(kind);
    for (auto _ : state) get_all(filled.get(), data());
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_Scan(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    const FilledDatabase filled(kind);
    for (auto _ : state) benchmark::DoNotOptimize(scan_all(filled.get()));
    state.SetLabel(label(kind));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_InsertBatch(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    const BatchArrays arrays(data());
    time_on_fresh_database(state, FreshDatabases(kind),
                           [&](DatabaseHandle* db) { insert_batches(db, arrays, kBatch); });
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
        insert_all(db, data());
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
