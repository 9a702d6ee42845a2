// Writes straight into a database's write tier and memory store, so tests of
// the readers can place entries in either tier exactly.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/database.hpp"
#include "storage/memory_wos.hpp"
#include "storage/version_store.hpp"
#include "transaction/mvcc/versioned_key.hpp"

namespace vyk::testing {

inline SkipListStore& tier_of(Database& db) {
    return *std::get<std::shared_ptr<SkipListStore>>(db.version_store.tier);
}

inline MemoryWos& memory_store_of(Database& db) {
    return *std::get<std::shared_ptr<MemoryWos>>(db.primary_wos.store);
}

inline void put_tier(Database& db, std::string_view table, std::string_view key,
                     std::string_view value) {
    skiplist_store_insert(tier_of(db), table, key, make_shared_bytes(value));
}

inline void put_store(Database& db, std::string_view table, std::string_view key,
                      std::string_view value) {
    memory_wos_insert(memory_store_of(db), table, key, make_shared_bytes(value));
}

// Bytes spelt out one by one.
inline std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

// A live version's stored value, and a deleted version's.
inline std::string live(std::string_view payload) { return std::string("\x00\x01", 2).append(payload); }
inline const std::string kDeleted("\x00\x02", 2);

}  // namespace vyk::testing
