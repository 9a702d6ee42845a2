// MemoryWos: the in-memory write-optimized store, where flushed entries of an
// in-memory database live.
//
// A hash map from table name to that table's MemoryTable (memory_table.hpp:
// entries in arena chunks under an ordered index and a hash index, with a
// lock of its own). The map's own lock is held only to find or add a table.
// A table is created by its first insert and never removed, also once every
// key is deleted, so a found table stays valid as long as the store. The
// store holds whatever bytes it is given, versioned keys and tagged version
// values included.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/kv_pair.hpp"
#include "storage/memory_table.hpp"
#include "util/bytes.hpp"
#include "util/sharded_map.hpp"
#include "util/writer_preferring_mutex.hpp"

namespace vyk {

struct MemoryWos {
    mutable WriterPreferringMutex mutex;
    std::unordered_map<std::string, std::unique_ptr<MemoryTable>, detail::TextHash, std::equal_to<>> tables;
};

// The table, or null when it has received no entry.
const MemoryTable* memory_wos_table(const MemoryWos& store, std::string_view table);

// Stores the pair, replacing the value of an existing key.
void memory_wos_insert(MemoryWos& store, std::string_view table, std::string_view key, std::string_view value);

// Stores every entry under one hold of the table's lock; a later entry
// replaces an earlier one of the same key.
void memory_wos_insert_all(MemoryWos& store, std::string_view table, std::span<const SharedEntry> entries);

// The value under `key`; none when the table or the key is absent.
std::optional<ByteSlice> memory_wos_get(const MemoryWos& store, std::string_view table, std::string_view key);

// The number of keys in the table.
uint64_t memory_wos_count(const MemoryWos& store, std::string_view table);

// The bytes of the table's keys and values.
uint64_t memory_wos_payload_bytes(const MemoryWos& store, std::string_view table);

// The names of the tables that have received an entry, in the map's order.
std::vector<std::string> memory_wos_table_names(const MemoryWos& store);

// Removes `key` from `table`; answers whether an entry was removed. A table
// that loses its last key stays.
bool memory_wos_delete(MemoryWos& store, std::string_view table, std::string_view key);

// memory_wos_delete only while `key` holds exactly the bytes `value`.
bool memory_wos_delete_exact(MemoryWos& store, std::string_view table, std::string_view key,
                             std::string_view value);

// Calls fn(std::string_view key, const StoredValue& value) for each entry of
// `table` whose key is at least `from`, in key order, until fn answers false.
// Runs under the table's read lock: fn must not touch the store.
template <class Fn>
void memory_wos_visit_from(const MemoryWos& store, std::string_view table, std::string_view from, Fn&& fn) {
    if (const MemoryTable* entries = memory_wos_table(store, table)) entries->visit_from(from, fn);
}

}  // namespace vyk
