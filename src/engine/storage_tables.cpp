/*
 * Lists storage tables: those that hold one SQL table's rows, chosen by its partition spec or else
 * by the node ring, and all tables held in the version store and the WOS backends.
 */
#include "engine/storage_tables.hpp"

#include <unordered_set>

#include "catalog/storage_table_name.hpp"
#include "engine/database.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"

namespace vyk {

std::vector<std::string> storage_table_names(const Database& db, std::string_view table) {
    std::vector<std::string> names;
    // Read under one access to the specs, so count and parent come from one spec. A partitioned
    // table yields partitions only; a count of 3 gives partitions 0, 1 and 2.
    db.partition_specs->read([&](const TextMap<std::shared_ptr<const PartitionSpec>>& specs) {
        if (auto it = specs.find(std::string(table)); it != specs.end()) {
            const PartitionSpec& spec = *it->second;
            for (uint64_t partition = 0; partition < spec.partition_count; ++partition) {
                names.push_back(storage_table_name(spec.parent, StorageTableKind::Partition, partition));
            }
            return;
        }
        // Without a spec, one shard name per ring node in ring order, whether or not anything was
        // stored under it.
        for (const RingNode& node : db.node_ring->nodes) {
            names.push_back(storage_table_name(table, StorageTableKind::Shard, node.id));
        }
    });
    return names;
}

Result<std::vector<std::string>> list_storage_tables(const Database& db) {
    std::vector<std::string> names = version_store_table_names(db.version_store);
    // `seen` keeps each name once across the sources; its first occurrence keeps its place.
    std::unordered_set<std::string> seen(names.begin(), names.end());
    const auto append_new = [&](const WosBackend& store) -> Status {
        VYK_ASSIGN(std::vector<std::string> stored, wos_table_names(store));
        for (std::string& name : stored) {
            if (seen.insert(name).second) names.push_back(std::move(name));
        }
        return {};
    };
    // A failure to list either store fails the whole call.
    VYK_TRY(append_new(db.primary_wos));
    if (db.secondary_wos) VYK_TRY(append_new(*db.secondary_wos));
    return names;
}

}  // namespace vyk
