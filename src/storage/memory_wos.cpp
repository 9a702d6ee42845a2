/*
 * Sends each table operation of the memory store to that table's MemoryTable. The table is found
 * under the store map's shared lock, and an insert creates it if it is missing. Reads, counts and
 * deletes on a table that was never filled answer none, zero or false and add no table. Once the
 * table is found, the map's lock is released and the call runs under the table's own lock.
 */
#include "storage/memory_wos.hpp"

#include <mutex>
#include <shared_mutex>

namespace vyk {

namespace {

// Tables are never removed, so the pointer outlives the hold of the map's
// lock; each table guards itself.
MemoryTable* find_table(const MemoryWos& store, std::string_view table) {
    std::shared_lock hold(store.mutex);
    auto it = store.tables.find(table);
    return it == store.tables.end() ? nullptr : it->second.get();
}

// The shared-lock lookup serves the common case of an existing table. On a miss, the exclusive
// lock is taken and the map is searched again, because another insert may have added the table
// between the two holds, and one name must get only one table.
MemoryTable& table_for_insert(MemoryWos& store, std::string_view table) {
    if (MemoryTable* found = find_table(store, table)) return *found;
    std::unique_lock hold(store.mutex);
    auto it = store.tables.find(table);
    if (it == store.tables.end()) it = store.tables.emplace(std::string(table), std::make_unique<MemoryTable>()).first;
    return *it->second;
}

}  // namespace

const MemoryTable* memory_wos_table(const MemoryWos& store, std::string_view table) { return find_table(store, table); }

void memory_wos_insert(MemoryWos& store, std::string_view table, std::string_view key, std::string_view value) {
    table_for_insert(store, table).insert(key, value);
}

void memory_wos_insert_all(MemoryWos& store, std::string_view table, std::span<const SharedEntry> entries) {
    if (entries.empty()) return;  // a table is known from its first entry on
    table_for_insert(store, table).insert_all(entries);
}

std::optional<ByteSlice> memory_wos_get(const MemoryWos& store, std::string_view table, std::string_view key) {
    const MemoryTable* entries = memory_wos_table(store, table);
    return entries ? entries->get(key) : std::nullopt;
}

uint64_t memory_wos_count(const MemoryWos& store, std::string_view table) {
    const MemoryTable* entries = memory_wos_table(store, table);
    return entries ? entries->size() : 0;
}

uint64_t memory_wos_payload_bytes(const MemoryWos& store, std::string_view table) {
    const MemoryTable* entries = memory_wos_table(store, table);
    return entries ? entries->payload_bytes() : 0;
}

// The names are copied while the shared lock is held, so the list stays valid after the lock is
// released.
std::vector<std::string> memory_wos_table_names(const MemoryWos& store) {
    std::shared_lock hold(store.mutex);
    std::vector<std::string> names;
    names.reserve(store.tables.size());
    for (const auto& [name, entries] : store.tables) names.push_back(name);
    return names;
}

// A table that was never filled answers false, and no table is created for it.
bool memory_wos_delete(MemoryWos& store, std::string_view table, std::string_view key) {
    MemoryTable* entries = find_table(store, table);
    return entries != nullptr && entries->erase(key);
}

bool memory_wos_delete_exact(MemoryWos& store, std::string_view table, std::string_view key,
                             std::string_view value) {
    MemoryTable* entries = find_table(store, table);
    return entries != nullptr && entries->erase(key, value);
}

}  // namespace vyk
