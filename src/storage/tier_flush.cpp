#include "storage/tier_flush.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/overloaded.hpp"
#include "storage/ros.hpp"
#include "storage/version_store.hpp"
#include "util/cpu_count.hpp"
#include "util/saturating.hpp"
#include "util/thread_pool.hpp"

namespace vyk {

namespace {

constexpr uint64_t kBacklogFlushes = 4;
constexpr size_t kMaxDrainThreads = 8;

std::vector<std::string> table_names(const SkipListStore& tier) {
    std::shared_lock hold(tier.lock);
    std::vector<std::string> names;
    names.reserve(tier.tables.size());
    for (const auto& [name, entries] : tier.tables) names.push_back(name);
    return names;
}

// The threads that drain the tables of a large flush side by side. They run
// nothing but drains, and a drain waits on no flush, so a flush waiting for
// them cannot wait on itself, whatever its caller holds or whichever pool
// the caller belongs to. It lives until the process ends, like
// default_pool(). Null when no thread could be started: flushes then drain
// on their caller's thread.
ThreadPool* drain_pool() {
    static ThreadPool* const pool = [] {
        auto created = ThreadPool::create(std::min(cpu_count(), kMaxDrainThreads), "vyk-flush-");
        return created ? created->release() : nullptr;
    }();
    return pool;
}

// What draining one table came to: the sink's status, and the entries that
// left the tier.
struct TableDrain {
    Status stored;
    uint64_t removed = 0;
};

// Freezes the table's map, stores the frozen entries and drops them; when
// the sink fails or throws, puts them back under the active map instead.
TableDrain drain_table(SkipListStore& tier, const std::string& table, const TableSink& sink) {
    TableEntries* entries = nullptr;
    {
        std::unique_lock hold(tier.lock);
        auto it = tier.tables.find(table);
        if (it == tier.tables.end()) return {};
        entries = it->second.get();
        entries->freeze();
    }
    const auto keep_in_tier = [&] {
        std::unique_lock hold(tier.lock);
        entries->unfreeze();
    };
    // Only this flush changes or drops the frozen map, so the keys that
    // `moved` views stay valid until it does.
    std::vector<SharedEntry> moved;
    skiplist_store_read(tier, table, [&](const TableEntries& read) { moved = read.frozen_entries(); });
    if (!moved.empty()) {
        Status stored;
        try {
            stored = sink(table, moved);
        } catch (...) {
            keep_in_tier();
            throw;
        }
        if (!stored) {
            keep_in_tier();
            return {std::move(stored)};
        }
    }
    // The maps go under the lock: their nodes return to TBB's allocator,
    // which hands them to the writers next in line, and the lock is what
    // orders the two (and what a race detector sees).
    std::unique_lock hold(tier.lock);
    entries->drop_frozen();
    if (entries->empty()) tier.tables.erase(table);
    return {{}, moved.size()};
}

}  // namespace

Status drain_write_tier(SkipListStore& tier, const TableSink& sink) {
    std::unique_lock gate(tier.flush_gate);
    const uint64_t pending_at_start = tier.pending.load();
    const std::vector<std::string> tables = table_names(tier);
    std::vector<TableDrain> drains(tables.size());
    const std::function<void(size_t)> drain_one = [&](size_t i) { drains[i] = drain_table(tier, tables[i], sink); };
    ThreadPool* pool = tables.size() > 1 && pending_at_start >= kParallelDrainEntries ? drain_pool() : nullptr;
    if (pool != nullptr) {
        pool->parallel_for(tables.size(), drain_one);
    } else {
        for (size_t i = 0; i < tables.size(); ++i) drain_one(i);
    }
    uint64_t removed = 0;
    for (TableDrain& drain : drains) removed += drain.removed;
    for (TableDrain& drain : drains) {
        if (!drain.stored) {
            saturating_subtract(tier.pending, removed);
            return std::move(drain.stored);
        }
    }
    saturating_subtract(tier.pending, pending_at_start);
    return {};
}

Status flush_write_tier(VersionStore& tier, const TableSink& sink) {
    return std::visit(Overloaded{[&](const std::shared_ptr<SkipListStore>& skiplist) {
                                     return drain_write_tier(*skiplist, sink);
                                 },
                                 [&](const std::shared_ptr<BatchStore>& batches) -> Status {
                                     for (const std::string& table : batches->table_names())
                                         VYK_TRY(write_ros_file(tier, table));
                                     return {};
                                 }},
                      tier.tier);
}

Result<bool> flush_write_tier_unless_running(VersionStore& tier, const TableSink& sink) {
    auto* skiplist = std::get_if<std::shared_ptr<SkipListStore>>(&tier.tier);
    if (skiplist == nullptr) {
        VYK_TRY(flush_write_tier(tier, sink));
        return true;
    }
    SkipListStore& store = **skiplist;
    std::atomic<bool>& flushing = store.flushing;
    if (flushing.exchange(true)) {
        // Writers that outpace the flush wait for it once the tier holds a
        // few flushes' worth, so the tier stays bounded.
        if (store.pending.load() < kBacklogFlushes * store.flush_threshold) return false;
        VYK_TRY(drain_write_tier(store, sink));
        return true;
    }
    struct Finished {
        std::atomic<bool>& flushing;
        ~Finished() { flushing = false; }
    } finished{flushing};
    VYK_TRY(drain_write_tier(store, sink));
    return true;
}

}  // namespace vyk
