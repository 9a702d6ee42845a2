#include "engine/routing.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/database.hpp"
#include "storage/partition.hpp"
#include "util/utf8.hpp"

namespace vyk {

std::string route_partition_for_insert(Database& db, std::string_view table, std::string_view key_text) {
    PartitionKey key;
    auto route = db.partition_specs->read([&](const auto& specs) -> std::optional<PartitionRoute> {
        auto it = specs.find(std::string(table));
        if (it == specs.end()) return std::nullopt;
        key = std::string(key_text);
        return route_partition(*it->second, key);
    });
    if (!route) return std::string(table);
    if (auto* existing = std::get_if<ExistingPartition>(&*route)) return std::move(existing->name);

    // Another insert may have grown the PartitionSpec since: route again
    // under the write lock, so that a range is only ever added from the
    // current last bound and no two ranges overlap.
    return db.partition_specs->write([&](auto& specs) -> std::string {
        auto it = specs.find(std::string(table));
        if (it == specs.end()) return std::string(table);
        PartitionRoute again = route_partition(*it->second, key);
        if (auto* existing = std::get_if<ExistingPartition>(&again)) return std::move(existing->name);
        auto& added = std::get<NewPartition>(again);
        // Readers may hold the current PartitionSpec: replace it, never change it.
        auto grown = std::make_shared<PartitionSpec>(*it->second);
        std::get<AutoRangeStrategy>(grown->strategy).ranges.push_back(added.range);
        ++grown->partition_count;
        it->second = std::move(grown);
        return std::move(added.name);
    });
}

std::optional<std::string> partition_for_write(Database& db, std::string_view table, std::string_view key) {
    // The key's text serves routing only: most tables have no PartitionSpec.
    if (!is_partitioned(db, table)) return std::nullopt;
    if (is_valid_utf8(key)) return route_partition_for_insert(db, table, key);
    return route_partition_for_insert(db, table, utf8_lossy(key));
}

std::string storage_table_for_write(Database& db, std::string_view table, std::string_view key) {
    std::optional<std::string> partition = partition_for_write(db, table, key);
    return partition ? std::move(*partition) : std::string(table);
}

bool is_partitioned(const Database& db, std::string_view table) {
    return db.partition_specs->read([&](const auto& specs) { return !specs.empty() && specs.contains(std::string(table)); });
}

std::string storage_table_for_key(const Database& db, std::string_view table, std::string_view key) {
    return db.partition_specs->read([&](const auto& specs) {
        auto it = specs.find(std::string(table));
        if (it == specs.end()) return std::string(table);
        return partition_for_key(*it->second, PartitionKey{utf8_lossy(key)});
    });
}

}  // namespace vyk
