// ColumnarCache: per-storage-table record batches held for queries, under a
// memory limit with eviction of the least recently stamped table.
//
// Entries live in a sharded map from the storage table's exact name to its
// CachedTable. A lookup runs its callback under the entry's shard read lock
// (the read guard of the entry), so a load of the same shard waits for it.
// The clock is one atomic counter: a scan that reads an entry takes the
// clock's value and advances it by one (`touch`), and stores the value as
// the entry's stamp; the entry with the smallest stamp is the first to go.
// Loading, eviction and invalidation live with the engine's load path.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/record_batch.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

struct CachedTable {
    CachedTable() = default;
    CachedTable(std::vector<columnar::RecordBatchRef> batches, uint64_t stamp)
        : batches(std::move(batches)), stamp(stamp) {}
    CachedTable(CachedTable&& other) noexcept : batches(std::move(other.batches)), stamp(other.stamp.load()) {}
    CachedTable& operator=(CachedTable&& other) noexcept {
        batches = std::move(other.batches);
        stamp.store(other.stamp.load());
        return *this;
    }

    std::vector<columnar::RecordBatchRef> batches;  // in load order
    // Written by readers under the shard's read lock, hence atomic.
    mutable std::atomic<uint64_t> stamp{0};
};

class ColumnarCache {
public:
    static constexpr uint64_t kDefaultMemoryLimit = uint64_t{1} << 30;  // 1 GiB

    // Whether an entry is held under exactly `name`.
    bool contains(std::string_view name) const { return tables_.contains(name); }

    // Runs `fn(const CachedTable&)` under the entry's read guard; answers
    // whether the entry exists.
    template <class Fn>
    bool with_table(std::string_view name, Fn&& fn) const {
        return tables_.read(name, std::forward<Fn>(fn));
    }

    // Visits every entry's name, in the map's order.
    template <class Fn>
    void for_each_name(Fn&& fn) const {
        tables_.for_each([&](const std::string& name, const CachedTable&) { fn(name); });
    }

    // Stamps the entry with the clock's value and advances the clock.
    void touch(const CachedTable& table) const { table.stamp.store(clock_.fetch_add(1)); }

    // Puts `batches` under `name`, replacing any earlier entry, stamped now.
    void put(std::string_view name, std::vector<columnar::RecordBatchRef> batches) {
        tables_.insert(name, CachedTable(std::move(batches), clock_.fetch_add(1)));
    }

    uint64_t memory_limit = kDefaultMemoryLimit;

private:
    ShardedMap<CachedTable> tables_;
    mutable std::atomic<uint64_t> clock_{0};
};

}  // namespace vyk
