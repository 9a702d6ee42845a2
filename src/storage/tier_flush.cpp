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
        // Only a flush replaces or drops a table's map, so the keys that
        // `moved` views stay valid until this one does.
        std::vector<SharedEntry> moved;
        if (!skiplist_store_read(tier, table, [&](const TableEntries& entries) { moved = entries.snapshot(); })) continue;
        if (!moved.empty()) {
            if (Status stored = sink(table, moved); !stored) {
                saturating_subtract(tier.pending, removed);
                return stored;
            }
        }
        std::unique_lock hold(tier.lock);
        auto it = tier.tables.find(table);
        size_t dropped = 0;
        std::unique_ptr<TableEntries> kept = it->second->without_moved(moved, dropped);
        removed += dropped;
        if (kept) {
            it->second = std::move(kept);
        } else {
            tier.tables.erase(it);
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
    std::atomic<bool>& flushing = (*skiplist)->flushing;
    if (flushing.exchange(true)) return false;
    struct Finished {
        std::atomic<bool>& flushing;
        ~Finished() { flushing = false; }
    } finished{flushing};
    VYK_TRY(drain_write_tier(**skiplist, sink));
    return true;
}

}  // namespace vyk
