#include "storage/tier_flush.hpp"

#include <algorithm>
#include <exception>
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
#include "util/thread_pool.hpp"

namespace vyk {

namespace {

constexpr uint64_t kBacklogFlushes = 4;
constexpr size_t kMaxDrainThreads = 8;

// The threads that drain the tables of a large flush side by side. They run
// nothing but drains, and a drain waits on no flush, so a flush waiting for
// them cannot wait on itself, whatever its caller holds or whichever pool
// the caller belongs to. Started on first use and stopped when the last
// database is dropped (library_threads.hpp); a flush keeps the pool it took
// alive until it ends. Null when no thread could be started: flushes then
// drain on their caller's thread.
std::shared_ptr<ThreadPool> drain_pool() {
    static SharedPool* const pool = new SharedPool(
        [] { return ThreadPool::create(std::min(cpu_count(), kMaxDrainThreads), "vyk-flush-"); });
    auto got = pool->get();
    return got ? *std::move(got) : nullptr;
}

// One table of a flush: its entries, frozen, and what storing them came to.
struct FrozenTable {
    FrozenTable(std::string name, TableEntries* entries) : name(std::move(name)), entries(entries) {}

    std::string name;
    TableEntries* entries = nullptr;
    bool ran = false;
    Status stored;
    std::exception_ptr thrown;
    uint64_t moved = 0;  // entries the sink took
    uint64_t moved_bytes = 0;  // their keys' and values' bytes
};

// Freezes every table's map in one hold of the lock. Every table it answers
// is frozen and is settled by settle_all. If it throws, a table it froze
// stays frozen, readable as before, and the next flush stores it.
std::vector<FrozenTable> freeze_all(SkipListStore& tier) {
    std::vector<FrozenTable> frozen;
    std::unique_lock hold(tier.lock);
    frozen.reserve(tier.tables.size());
    for (const auto& [name, entries] : tier.tables) frozen.emplace_back(name, entries.get());
    for (FrozenTable& table : frozen) table.entries->freeze();
    tier.flush_epoch.fetch_add(1);
    return frozen;
}

// Hands the table's frozen entries to the sink. Only this flush changes or
// drops the frozen map, so the keys that `moved` views stay valid until it
// does. Throws nothing: a throw is kept for the flush to rethrow once every
// table is settled.
void store_frozen(SkipListStore& tier, FrozenTable& table, const TableSink& sink) {
    table.ran = true;
    try {
        std::vector<SharedEntry> moved;
        skiplist_store_read(tier, table.name, [&](const TableEntries& read) { moved = read.frozen_entries(); });
        if (moved.empty()) return;
        table.stored = sink(table.name, moved);
        if (!table.stored) return;
        table.moved = moved.size();
        for (const SharedEntry& entry : moved) table.moved_bytes += entry.key.size() + entry.value.bytes.size();
    } catch (...) {
        table.thrown = std::current_exception();
    }
}

// In one hold of the lock, takes the stored tables' frozen maps out of the
// tier and puts the others' entries (failed, or never handed to the sink)
// back under their active maps. Answers the maps taken out: once the lock is
// released no reader can reach them, so they are freed without it. A table
// whose entries could not be put back (the first such throw is kept in
// `failed`) stays frozen, readable as before, for the next flush to store.
std::vector<std::shared_ptr<const void>> settle_all(SkipListStore& tier, std::vector<FrozenTable>& frozen,
                                                    std::exception_ptr& failed) {
    std::unique_lock hold(tier.lock);
    // First, before anything here can throw: a table left frozen says so by
    // itself (TableEntries::has_frozen).
    tier.flush_epoch.fetch_add(1);
    std::vector<std::shared_ptr<const void>> released;
    released.reserve(frozen.size());
    for (FrozenTable& table : frozen) {
        if (table.ran && table.stored && !table.thrown) {
            released.push_back(table.entries->detach_frozen());
            if (table.entries->empty()) tier.tables.erase(table.name);
            continue;
        }
        try {
            table.entries->unfreeze();
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    }
    return released;
}

// Runs body(0) .. body(n-1) on `pool`, or in turn here when there is none.
void run_each(ThreadPool* pool, size_t n, const std::function<void(size_t)>& body) {
    if (pool != nullptr) {
        pool->parallel_for(n, body);
    } else {
        for (size_t i = 0; i < n; ++i) body(i);
    }
}

}  // namespace

Status drain_write_tier(SkipListStore& tier, const TableSink& sink) {
    struct Counted {
        std::atomic<uint32_t>& drains;
        ~Counted() { drains.fetch_sub(1); }
    } counted{tier.drains};
    tier.drains.fetch_add(1);
    std::unique_lock gate(tier.flush_gate);
    const uint64_t pending_at_start = tier.pending.load();
    const uint64_t pending_bytes_at_start = tier.pending_bytes.load();
    // The tables are frozen together and settled together, so that while
    // they are stored, side by side, nothing takes the lock exclusively and
    // no drain waits for another.
    std::vector<FrozenTable> frozen = freeze_all(tier);
    const std::shared_ptr<ThreadPool> pool =
        frozen.size() > 1 && pending_at_start >= kParallelDrainEntries ? drain_pool() : nullptr;
    std::exception_ptr not_run;  // the pool could not start the stores
    try {
        run_each(pool.get(), frozen.size(), [&](size_t i) { store_frozen(tier, frozen[i], sink); });
    } catch (...) {
        not_run = std::current_exception();
    }
    std::exception_ptr not_settled;
    std::vector<std::shared_ptr<const void>> released = settle_all(tier, frozen, not_settled);
    run_each(pool.get(), released.size(), [&](size_t i) { released[i].reset(); });

    const auto failed = std::ranges::find_if(frozen, [](const FrozenTable& t) { return t.thrown || !t.stored; });
    if (!not_run && !not_settled && failed == frozen.end()) {
        tier.pending.subtract_to_zero(pending_at_start);
        tier.pending_bytes.subtract_to_zero(pending_bytes_at_start);
        return {};
    }
    // A failed flush lowers the count by what left the tier; the first
    // failure, in this order, reaches the caller.
    uint64_t removed = 0;
    uint64_t removed_bytes = 0;
    for (const FrozenTable& table : frozen) {
        removed += table.moved;
        removed_bytes += table.moved_bytes;
    }
    tier.pending.subtract_to_zero(removed);
    tier.pending_bytes.subtract_to_zero(removed_bytes);
    if (not_run) std::rethrow_exception(not_run);
    if (not_settled) std::rethrow_exception(not_settled);
    if (failed->thrown) std::rethrow_exception(failed->thrown);
    return std::move(failed->stored);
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
        if (!pending_flushes(store, kBacklogFlushes)) return false;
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
