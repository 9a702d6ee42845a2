// Measures the candidate ordered concurrent maps for the write tier: a
// std::map under a reader-writer lock, tbb::concurrent_map, and (when libcds
// is installed) its lock-free SkipListMap with dynamic hazard pointers.
//
// Each holds 16-byte keys mapped to shared 100-byte values. A value can be
// replaced while readers hold it, so the lock-free maps keep each value in
// an atomic shared pointer. tbb::concurrent_map cannot erase concurrently, so
// a write tier over it would pair it with a per-table reader-writer lock
// (shared for insert and get, exclusive for erase); that lock is measured too.
//
// Single thread: insert and get of 1M keys. Eight threads: 1M inserts in all,
// into one shared table or into one table each.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/concurrent_map.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/bytes.hpp"
#include "util/hashing.hpp"

#if __has_include(<cds/container/skip_list_map_dhp.h>)
#define VYK_BENCH_LIBCDS 1
#include <cds/container/skip_list_map_dhp.h>
#include <cds/gc/dhp.h>
#include <cds/init.h>
#endif

namespace {

using vyk::SharedBytes;

constexpr size_t kKeys = 1'000'000;
constexpr size_t kThreads = 8;

const std::vector<std::string>& keys() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        out.reserve(kKeys);
        for (size_t i = 0; i < kKeys; ++i) {
            const uint64_t a = vyk::fnv1a_64(std::to_string(i));
            const uint64_t b = vyk::fnv1a_64(std::to_string(a));
            std::string key(16, '\0');
            std::memcpy(key.data(), &a, 8);
            std::memcpy(key.data() + 8, &b, 8);
            out.push_back(std::move(key));
        }
        return out;
    }();
    return all;
}

const SharedBytes& value() {
    static const SharedBytes v = vyk::make_shared_bytes(std::string(100, 'v'));
    return v;
}

class LockedStdMap {
public:
    void insert(const std::string& key, SharedBytes v) {
        std::unique_lock lock(mutex_);
        map_.insert_or_assign(key, std::move(v));
    }
    SharedBytes get(const std::string& key) const {
        std::shared_lock lock(mutex_);
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, SharedBytes, vyk::ByteLess> map_;
};

template <bool WithEraseLock>
class TbbMap {
public:
    void insert(const std::string& key, SharedBytes v) {
        std::shared_lock<std::shared_mutex> lock = lock_shared();
        auto [it, inserted] = map_.emplace(key, v);
        if (!inserted) it->second.store(std::move(v));
    }
    SharedBytes get(const std::string& key) const {
        std::shared_lock<std::shared_mutex> lock = lock_shared();
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second.load();
    }

private:
    std::shared_lock<std::shared_mutex> lock_shared() const {
        if constexpr (WithEraseLock) return std::shared_lock(erase_mutex_);
        return {};
    }
    mutable std::shared_mutex erase_mutex_;
    tbb::concurrent_map<std::string, std::atomic<SharedBytes>, vyk::ByteLess> map_;
};

#ifdef VYK_BENCH_LIBCDS
struct CdsRuntime {
    CdsRuntime() { cds::Initialize(); }
    cds::gc::DHP gc;
};
void attach_cds_thread() {
    static CdsRuntime runtime;
    if (!cds::threading::Manager::isThreadAttached()) cds::threading::Manager::attachThread();
}

// libcds builds nodes by copying a default value, which std::atomic forbids.
struct CopyableAtomicValue {
    std::atomic<SharedBytes> value;
    CopyableAtomicValue() = default;
    CopyableAtomicValue(const CopyableAtomicValue& other) : value(other.value.load()) {}
};

class CdsSkipList {
public:
    void insert(const std::string& key, SharedBytes v) {
        map_.update(key, [&](bool, auto& item) { item.second.value.store(v); });
    }
    SharedBytes get(const std::string& key) const {
        SharedBytes out;
        const_cast<Map&>(map_).find(key, [&](auto& item) { out = item.second.value.load(); });
        return out;
    }

private:
    using Map = cds::container::SkipListMap<cds::gc::DHP, std::string, CopyableAtomicValue>;
    Map map_;
};
#endif

void attach_thread() {
#ifdef VYK_BENCH_LIBCDS
    attach_cds_thread();
#endif
}

template <class Map>
void insert_range(Map& map, size_t begin, size_t end) {
    attach_thread();
    const auto& all = keys();
    for (size_t i = begin; i < end; ++i) map.insert(all[i], value());
}

template <class Map>
void BM_InsertSingleThread(benchmark::State& state) {
    attach_thread();
    keys();
    for (auto _ : state) {
        auto map = std::make_unique<Map>();
        insert_range(*map, 0, kKeys);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Map>
void BM_GetSingleThread(benchmark::State& state) {
    attach_thread();
    const auto& all = keys();
    Map map;
    insert_range(map, 0, kKeys);
    for (auto _ : state) {
        for (const auto& key : all) benchmark::DoNotOptimize(map.get(key));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Eight threads insert 1M keys in all, into `tables` maps (1 or 8).
template <class Map>
void BM_InsertEightThreads(benchmark::State& state) {
    const size_t tables = static_cast<size_t>(state.range(0));
    keys();
    for (auto _ : state) {
        std::vector<std::unique_ptr<Map>> maps;
        for (size_t t = 0; t < tables; ++t) maps.push_back(std::make_unique<Map>());
        std::vector<std::thread> threads;
        const size_t share = kKeys / kThreads;
        for (size_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { insert_range(*maps[t % tables], t * share, (t + 1) * share); });
        for (auto& thread : threads) thread.join();
        state.PauseTiming();
        maps.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

#define VYK_MAP_BENCHES(Map)                                                              \
    BENCHMARK_TEMPLATE(BM_InsertSingleThread, Map)->Unit(benchmark::kMillisecond);        \
    BENCHMARK_TEMPLATE(BM_GetSingleThread, Map)->Unit(benchmark::kMillisecond);           \
    BENCHMARK_TEMPLATE(BM_InsertEightThreads, Map)->Arg(1)->Arg(8)->UseRealTime()->Unit( \
        benchmark::kMillisecond);

using TbbMapNoEraseLock = TbbMap<false>;
using TbbMapWithEraseLock = TbbMap<true>;
VYK_MAP_BENCHES(LockedStdMap)
VYK_MAP_BENCHES(TbbMapNoEraseLock)
VYK_MAP_BENCHES(TbbMapWithEraseLock)
#ifdef VYK_BENCH_LIBCDS
VYK_MAP_BENCHES(CdsSkipList)
#endif

}  // namespace
