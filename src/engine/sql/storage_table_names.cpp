#include "engine/sql/storage_table_names.hpp"

#include "engine/database.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

std::vector<std::string> storage_table_names(const Database& db, std::string_view table) {
    std::vector<std::string> names;
    db.partition_specs->read([&](const TextMap<std::shared_ptr<const PartitionSpec>>& specs) {
        if (auto it = specs.find(std::string(table)); it != specs.end()) {
            const PartitionSpec& spec = *it->second;
            for (uint64_t partition = 0; partition < spec.partition_count; ++partition) {
                names.push_back(partition_child_name(spec.parent, partition));
            }
            return;
        }
        for (const RingNode& node : db.node_ring->nodes) {
            names.push_back(std::string(table) + "__shard_" + std::to_string(node.id));
        }
    });
    return names;
}

std::string registered_table_name(const Database& db, std::string_view table) {
    return db.table_schemas->read([&](const TextMap<columnar::SchemaRef>& schemas) {
        if (schemas.contains(std::string(table))) return std::string(table);
        const std::string wanted = to_lower(table);
        for (const auto& [name, schema] : schemas) {
            if (to_lower(name) == wanted) return name;
        }
        return std::string(table);
    });
}

}  // namespace vyk::sql
