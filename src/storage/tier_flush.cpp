#include "storage/tier_flush.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/overloaded.hpp"
#include "storage/ros.hpp"
#include "storage/version_store.hpp"
#include "util/saturating.hpp"

namespace vyk {

namespace {

constexpr uint64_t kBacklogFlushes = 4;

std::vector<std::string> table_names(const SkipListStore& tier) {
    std::shared_lock hold(tier.lock);
    std::vector<std::string> names;
    names.reserve(tier.tables.size());
    for (const auto& [name, entries] : tier.tables) names.push_back(name);
    return names;
}

}  // namespace

Status drain_write_tier(SkipListStore& tier, const TableSink& sink) {
    std::unique_lock gate(tier.flush_gate);
    const uint64_t pending_at_start = tier.pending.load();
    uint64_t removed = 0;
    for (const std::string& table : table_names(tier)) {
        TableEntries* entries = nullptr;
        {
            std::unique_lock hold(tier.lock);
            auto it = tier.tables.find(table);
            if (it == tier.tables.end()) continue;
            entries = it->second.get();
            entries->freeze();
        }
        // Only this flush changes or drops the frozen map, so the keys that
        // `moved` views stay valid until it does.
        std::vector<SharedEntry> moved;
        skiplist_store_read(tier, table, [&](const TableEntries& read) { moved = read.frozen_entries(); });
        if (!moved.empty()) {
            if (Status stored = sink(table, moved); !stored) {
                std::unique_lock hold(tier.lock);
                entries->unfreeze();
                saturating_subtract(tier.pending, removed);
                return stored;
            }
        }
        // The maps go under the lock: their nodes return to TBB's allocator,
        // which hands them to the writers next in line, and the lock is what
        // orders the two (and what a race detector sees).
        std::unique_lock hold(tier.lock);
        entries->drop_frozen();
        removed += moved.size();
        if (entries->empty()) tier.tables.erase(table);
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
