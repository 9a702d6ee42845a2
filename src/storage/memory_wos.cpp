#include "storage/memory_wos.hpp"

#include <iterator>
#include <mutex>

namespace vyk {

void memory_wos_insert(MemoryWos& store, std::string_view table, std::string_view key,
                       SharedBytes value) {
    std::unique_lock lock(store.mutex);
    auto& entries = store.tables[std::string(table)];
    entries.insert_or_assign(std::string(key), std::move(value));
}

void memory_wos_insert_all(MemoryWos& store, std::string_view table,
                           std::span<const SharedEntry> entries) {
    if (entries.empty()) return;  // a table is known from its first entry on
    std::unique_lock lock(store.mutex);
    auto& map = store.tables[std::string(table)];
    // Entries arrive in key order, so the place after the previous entry is
    // usually exactly where the next one goes.
    auto hint = map.end();
    for (const SharedEntry& entry : entries) hint = std::next(map.insert_or_assign(hint, entry.key, entry.value));
}

SharedBytes memory_wos_get(const MemoryWos& store, std::string_view table, std::string_view key) {
    std::shared_lock lock(store.mutex);
    auto table_it = store.tables.find(std::string(table));
    if (table_it == store.tables.end()) return nullptr;
    auto it = table_it->second.find(key);
    return it == table_it->second.end() ? nullptr : it->second;
}

uint64_t memory_wos_count(const MemoryWos& store, std::string_view table) {
    std::shared_lock lock(store.mutex);
    auto table_it = store.tables.find(std::string(table));
    return table_it == store.tables.end() ? 0 : table_it->second.size();
}

std::vector<std::string> memory_wos_table_names(const MemoryWos& store) {
    std::shared_lock lock(store.mutex);
    std::vector<std::string> names;
    names.reserve(store.tables.size());
    for (const auto& [name, entries] : store.tables) names.push_back(name);
    return names;
}

bool memory_wos_delete(MemoryWos& store, std::string_view table, std::string_view key) {
    std::unique_lock lock(store.mutex);
    auto table_it = store.tables.find(std::string(table));
    if (table_it == store.tables.end()) return false;
    auto& entries = table_it->second;
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

}  // namespace vyk
