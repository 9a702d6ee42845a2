#include "engine/flush.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/database.hpp"
#include "storage/ros.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "common/overloaded.hpp"
#include "util/saturating.hpp"

namespace vyk {

namespace {

std::vector<SharedEntry> snapshot(const TableEntries& entries) {
    std::vector<SharedEntry> out;
    out.reserve(entries.size());
    entries.for_each([&](const std::string& key, const SharedBytes& value) {
        out.push_back({key, value});
        return true;
    });
    return out;
}

}  // namespace

Status drain_write_tier(SkipListStore& tier, const TableSink& sink) {
    std::unique_lock gate(tier.flush_gate);
    const uint64_t pending_at_start = tier.pending.load();
    uint64_t removed = 0;
    for (const std::string& table : tier.tables.keys()) {
        auto entries = skiplist_store_table_get(tier, table);
        if (!entries) continue;
        const std::vector<SharedEntry> moved = snapshot(*entries);
        if (!moved.empty()) {
            if (Status stored = sink(table, moved); !stored) {
                saturating_subtract(tier.pending, removed);
                return stored;
            }
            removed += entries->erase_unchanged(moved);
        }
        tier.tables.erase_if(table, [](const auto& map) { return map->size() == 0; });
    }
    saturating_subtract(tier.pending, pending_at_start);
    return {};
}

Status flush_table(Database& db) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<SkipListStore>& tier) {
                       return drain_write_tier(*tier, [&](std::string_view table, std::span<const SharedEntry> entries) {
                           return wos_insert_all(db.select_wos_for_table(table), table, entries);
                       });
                   },
                   [&](const std::shared_ptr<BatchStore>& tier) -> Status {
                       for (const std::string& table : tier->table_names())
                           VYK_TRY(write_ros_file(db.version_store, table));
                       return {};
                   }},
        db.version_store.tier);
}

}  // namespace vyk
