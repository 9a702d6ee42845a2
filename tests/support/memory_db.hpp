// Helpers for tests that drive the key-value roads of an in-memory database.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "engine/constructors.hpp"
#include "engine/database.hpp"
#include "engine/scan.hpp"
#include "storage/kv_pair.hpp"
#include "storage/memory_wos.hpp"
#include "storage/version_store.hpp"
#include "support/eventually.hpp"

namespace vyk::testing {

inline std::shared_ptr<Database> open_memory_db() {
    auto db = open_in_memory();
    EXPECT_TRUE(db) << db.error().display();
    return *std::move(db);
}

// The store that holds flushed entries; tests fill it directly to stand in
// for a flush.
inline MemoryWos& memory_store(Database& db) {
    return *std::get<std::shared_ptr<MemoryWos>>(db.primary_wos.store);
}

// An in-memory database whose write tier is the batch variant, which no
// constructor builds.
inline std::shared_ptr<Database> open_memory_db_with_batch_tier(
    uint64_t flush_threshold = BatchStore::kDefaultFlushThreshold) {
    auto db = open_memory_db();
    db->version_store = VersionStore{std::make_shared<BatchStore>(flush_threshold)};
    return db;
}

inline BatchStore& batch_tier_of(Database& db) {
    return *std::get<std::shared_ptr<BatchStore>>(db.version_store.tier);
}

inline SkipListStore& tier_of(Database& db) {
    return *std::get<std::shared_ptr<SkipListStore>>(db.version_store.tier);
}

inline void put_in_store(Database& db, std::string_view table, std::string_view key, std::string_view value) {
    memory_wos_insert(memory_store(db), table, key, value);
}

inline void put_in_tier(Database& db, std::string_view table, std::string_view key, std::string_view value) {
    EXPECT_TRUE(version_store_insert(db.version_store, table, key, value));
}

// A copy of the value under exactly `key` in the write tier; none when
// absent.
inline std::optional<std::string> tier_get(const Database& db, std::string_view table, std::string_view key) {
    auto value = version_store_get(db.version_store, table, key);
    EXPECT_TRUE(value) << value.error().display();
    if (!value || !*value) return std::nullopt;
    return std::string((*value)->bytes);
}

// A copy of the value under exactly `key` in the memory store; none when
// absent.
inline std::optional<std::string> store_get(Database& db, std::string_view table, std::string_view key) {
    const std::optional<ByteSlice> value = memory_wos_get(memory_store(db), table, key);
    if (!value) return std::nullopt;
    return std::string(value->bytes);
}

// Copies of the entries of `table` in the write tier and in the memory
// store, in key order.
inline KvPairs tier_entries(const Database& db, std::string_view table) {
    auto entries = version_store_entries(db.version_store, table, {}, std::nullopt);
    EXPECT_TRUE(entries) << entries.error().display();
    return entries.value_or(KvPairs{});
}

// scan_table and range_table, failing the test on an error.
inline KvPairs scanned(const Database& db, std::string_view table) {
    auto pairs = scan_table(db, table);
    EXPECT_TRUE(pairs) << pairs.error().display();
    return pairs.value_or(KvPairs{});
}

inline KvPairs ranged(const Database& db, std::string_view table, std::string_view start, std::string_view end) {
    auto pairs = range_table(db, table, start, end);
    EXPECT_TRUE(pairs) << pairs.error().display();
    return pairs.value_or(KvPairs{});
}

inline KvPairs store_entries(Database& db, std::string_view table) {
    KvPairs out;
    memory_wos_visit_from(memory_store(db), table, {}, [&](std::string_view key, const StoredValue& value) {
        out.push_back({std::string(key), std::string(value.bytes)});
        return true;
    });
    return out;
}

// Bytes spelt out one by one.
inline std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

inline std::optional<std::string> copy(const std::optional<ByteSlice>& value) {
    if (!value) return std::nullopt;
    return std::string(value->bytes);
}

}  // namespace vyk::testing
