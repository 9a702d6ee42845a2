// A writer of one table beside the garbage collection of another: 300,000
// keys of three versions each, flushed into the table's store, collected
// while a second thread inserts rows into another table one at a time (its
// own threshold flushes included). The time is the collection's;
// "longest_stall_ms" is the longest any one insert took while it ran, and
// "inserts" how many went in meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/close.hpp"
#include "engine/constructors.hpp"
#include "engine/crud.hpp"
#include "engine/flush.hpp"
#include "engine/sql/statement_runner.hpp"
#include "engine/versions.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 300000;
constexpr uint64_t kVersions = 3;

std::string key_of(uint64_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "k%08llu", static_cast<unsigned long long>(n));
    return text;
}

// A database whose table "big" holds every version, flushed.
std::shared_ptr<vyk::Database> versioned_database(const std::string& dir) {
    auto opened = dir.empty() ? vyk::open_in_memory() : vyk::open_database(dir, vyk::run_sql_statement);
    if (!opened) return nullptr;
    std::shared_ptr<vyk::Database> db = *std::move(opened);
    for (int i = 0; i < kKeys; ++i) {
        for (uint64_t ts = 2; ts < 2 + kVersions; ++ts) {
            if (!vyk::insert_versioned(*db, "big", key_of(i), "value of a version", ts)) return nullptr;
        }
    }
    while (vyk::current_timestamp(*db) < 2 + kVersions) vyk::allocate_commit_ts(*db);
    if (!vyk::flush_table(*db)) return nullptr;
    return db;
}

void run_beside_writer(benchmark::State& state, bool on_files) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vyk-bench-gc-beside-writers";
    double longest_stall = 0;
    double inserts = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        auto db = versioned_database(on_files ? dir.string() : std::string());
        if (!db) {
            state.SkipWithError("could not fill the versioned table");
            break;
        }
        std::atomic<bool> collecting{true};
        std::atomic<bool> writing{false};
        Clock::duration stall{};
        uint64_t written = 0;
        std::thread writer([&] {
            writing = true;
            for (uint64_t n = 0; collecting; ++n) {
                const auto start = Clock::now();
                (void)vyk::insert_row(*db, "other", key_of(n), "a row of another table");
                stall = std::max(stall, Clock::now() - start);
                ++written;
            }
        });
        while (!writing) std::this_thread::yield();
        const auto start = Clock::now();
        if (!vyk::gc_versions(*db)) state.SkipWithError("collection failed");
        const auto took = Clock::now() - start;
        collecting = false;
        writer.join();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        longest_stall = std::max(longest_stall, std::chrono::duration<double, std::milli>(stall).count());
        inserts += static_cast<double>(written);
        if (on_files) vyk::close_database(std::move(db));
    }
    std::filesystem::remove_all(dir);
    state.counters["longest_stall_ms"] = longest_stall;
    state.counters["inserts"] = benchmark::Counter(inserts, benchmark::Counter::kAvgIterations);
}

void BM_WriterBesideGcInMemory(benchmark::State& state) { run_beside_writer(state, false); }
void BM_WriterBesideGcOnFiles(benchmark::State& state) { run_beside_writer(state, true); }

BENCHMARK(BM_WriterBesideGcInMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WriterBesideGcOnFiles)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
