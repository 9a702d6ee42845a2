// MemoryWos: the in-memory write-optimized store, where flushed entries of an
// in-memory database live.
//
// One reader-writer lock guards a hash map from table name to that table's
// ordered map of key bytes to shared values (unsigned byte-wise key order).
// Readers share the lock; an insert or delete holds it exclusively for its
// single map update. A table's map is created by its first insert and stays,
// also once every key is deleted. Values are shared, so a reader copies one
// out after releasing the lock. The store holds whatever bytes it is given,
// versioned keys and tagged version values included.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"

namespace vyk {

struct MemoryWos {
    using TableMap = std::map<std::string, SharedBytes, ByteLess>;

    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, TableMap> tables;
};

// Stores the pair, replacing the value of an existing key.
void memory_wos_insert(MemoryWos& store, std::string_view table, std::string_view key,
                       SharedBytes value);

// Stores every entry under one hold of the write lock, in order.
void memory_wos_insert_all(MemoryWos& store, std::string_view table,
                           std::span<const SharedEntry> entries);

// The value under `key`; null when the table or the key is absent.
SharedBytes memory_wos_get(const MemoryWos& store, std::string_view table, std::string_view key);

// The number of keys in the table's map.
uint64_t memory_wos_count(const MemoryWos& store, std::string_view table);

// The names of the tables that have received an entry, in the map's order.
std::vector<std::string> memory_wos_table_names(const MemoryWos& store);

// Removes `key` from `table`; answers whether an entry was removed. A table
// that loses its last key keeps its (empty) map.
bool memory_wos_delete(MemoryWos& store, std::string_view table, std::string_view key);

// Calls fn(const std::string& key, const SharedBytes& value) for each entry
// of `table` whose key is at least `from`, in key order, until fn answers
// false. Runs under the read lock: fn must not touch the store.
template <class Fn>
void memory_wos_visit_from(const MemoryWos& store, std::string_view table, std::string_view from, Fn&& fn) {
    std::shared_lock lock(store.mutex);
    auto table_it = store.tables.find(std::string(table));
    if (table_it == store.tables.end()) return;
    const MemoryWos::TableMap& entries = table_it->second;
    for (auto it = entries.lower_bound(from); it != entries.end(); ++it) {
        if (!fn(it->first, it->second)) return;
    }
}

}  // namespace vyk
