/*
 * Tests the skip-list write tier through a fixture that builds a VersionStore holding a
 * SkipListStore and wraps insert, point get, ordered visit and per-table map size. The tests check
 * how replacing and deleting keys move the pending counters, when a flush becomes due by entry
 * count or by bytes, that keys sort as unsigned bytes, and that concurrent writers lose no
 * entries.
 */
#include "storage/version_store.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vyk {
namespace {

class VersionStoreTest : public ::testing::Test {
protected:
    VersionStore store = new_skiplist_store();
    // Binds to the tier inside `store`; this works because `store` is declared, and so
    // initialised, first.
    SkipListStore& skiplist = *std::get<std::shared_ptr<SkipListStore>>(store.tier);

    void insert(std::string_view table, std::string_view key, std::string_view value) {
        skiplist_store_insert(skiplist, table, key, value);
    }
    std::optional<std::string> get(std::string_view table, std::string_view key) {
        // Unwraps the read's result, which these tests expect to succeed.
        std::optional<ByteSlice> value = version_store_get(store, table, key).value();
        if (!value) return std::nullopt;
        return std::string(value->bytes);
    }
    std::vector<std::string> keys_of(std::string_view table, std::string_view from = {}, size_t limit = SIZE_MAX) {
        std::vector<std::string> keys;
        EXPECT_TRUE(version_store_visit_from(store, table, from, [&](std::string_view key, const StoredValue&) {
            keys.emplace_back(key);
            // Returning false stops the visit once `limit` keys are collected; the SIZE_MAX
            // default visits every key.
            return keys.size() < limit;
        }));
        return keys;
    }
    // The number of entries of the table's map, or none when it has no map.
    std::optional<size_t> size_of(std::string_view table) {
        std::optional<size_t> size;
        skiplist_store_read(skiplist, table, [&](const TableEntries& entries) { size = entries.size(); });
        return size;
    }
};

TEST_F(VersionStoreTest, ReplacingAKeyKeepsOneEntryAndCountsTwice) {
    insert("t", "k", "x");
    insert("t", "k", "y");
    EXPECT_EQ(get("t", "k"), "y");
    EXPECT_EQ(size_of("t"), 1u);
    // The pending count follows inserts, not distinct keys, so two writes to "k" count 2 while the
    // map holds one entry.
    EXPECT_EQ(skiplist.pending.load(), 2u);
}

TEST_F(VersionStoreTest, AReaderKeepsTheValueItHolds) {
    insert("t", "k", "old");
    const std::optional<ByteSlice> held = version_store_get(store, "t", "k").value();
    insert("t", "k", "new");
    // The replacement and the delete must not reach the slice already handed out, which keeps its
    // own reference to the old bytes.
    ASSERT_TRUE(skiplist_store_delete(skiplist, "t", "k"));
    EXPECT_EQ(held->bytes, "old");
}

TEST_F(VersionStoreTest, DeleteCountsOnlyRemovedEntries) {
    EXPECT_FALSE(skiplist_store_delete(skiplist, "never", "k"));
    insert("t", "k", "v");
    EXPECT_FALSE(skiplist_store_delete(skiplist, "t", "other"));
    // Neither delete of an absent key, nor one of an absent table, lowered the count.
    EXPECT_EQ(skiplist.pending.load(), 1u);
    EXPECT_TRUE(skiplist_store_delete(skiplist, "t", "k"));
    EXPECT_EQ(skiplist.pending.load(), 0u);
    EXPECT_EQ(get("t", "k"), std::nullopt);
    // The emptied table stays in the tier until a flush.
    EXPECT_EQ(size_of("t"), 0u);
    EXPECT_EQ(size_of("never"), std::nullopt);
}

TEST_F(VersionStoreTest, PendingNeverWrapsBelowZero) {
    insert("t", "k", "v");
    // Zeroing the count first makes the delete below decrement from 0, which must stay at 0.
    skiplist.pending.reset();  // a flush reset the count meanwhile
    EXPECT_TRUE(skiplist_store_delete(skiplist, "t", "k"));
    EXPECT_EQ(skiplist.pending.load(), 0u);
    EXPECT_FALSE(flush_due(store));
}

TEST_F(VersionStoreTest, FlushIsDueAtTheThresholdAcrossTables) {
    // 9999 inserts spread over seven tables stay below the threshold; the next insert, into an
    // eighth table, makes it due.
    for (int i = 0; i < 9999; ++i) insert("t" + std::to_string(i % 7), std::to_string(i), "v");
    EXPECT_FALSE(flush_due(store));
    insert("another", "k", "v");
    EXPECT_TRUE(flush_due(store));
}

// Large values make a flush due by their bytes long before the entry
// count would: single inserts, runs of rows and rows in a shared buffer all
// count them.
TEST_F(VersionStoreTest, FlushIsDueAtTheByteBound) {
    skiplist.flush_bytes = 1000;
    insert("t", "a", std::string(398, 'v'));
    const std::vector<KvPair> written{{"b", std::string(299, 'v')}, {"c", std::string(199, 'v')}};
    skiplist_store_insert_rows(skiplist, "u", written);
    // One buffer holding key "e" and its 99-byte value.
    const SharedBytes buffer = make_shared_bytes("e" + std::string(99, 'v'));
    const std::string_view bytes = *buffer;
    const SharedEntry shared{bytes.substr(0, 1), ByteSlice{buffer, bytes.substr(1)}};
    skiplist_store_insert_shared(skiplist, "u", {&shared, 1});
    // Keys and values both count: (1+398)+(1+299)+(1+199)+(1+99) = 999, one byte short of the
    // bound of 1000.
    EXPECT_EQ(skiplist.pending_bytes.load(), 999u);
    EXPECT_FALSE(flush_due(store));
    // Key "d" with an empty value adds 1 byte, reaching 1000.
    insert("t", "d", "");
    EXPECT_TRUE(flush_due(store));
    EXPECT_FALSE(pending_flushes(skiplist, 2));
}

TEST_F(VersionStoreTest, KeysAreOrderedAsUnsignedBytes) {
    const std::vector<std::string> sorted = {
        std::string(""), std::string("\x00", 1), std::string("a"), std::string("a\x00", 2),
        std::string("a\x7f"), std::string("a\x80"), std::string("a\xff"), std::string("b")};
    // Inserting in reverse order shows that the order comes from the store, not from insertion.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) insert("t", *it, "v");
    EXPECT_EQ(keys_of("t"), sorted);

    // The visit starts at "a\x00" inclusive and stops after three keys, giving sorted[3] to
    // sorted[5].
    EXPECT_EQ(keys_of("t", std::string("a\x00", 2), 3), (std::vector<std::string>{sorted[3], sorted[4], sorted[5]}));
}

TEST_F(VersionStoreTest, ConcurrentWritersIntoOneTableAndMany) {
    constexpr int kThreads = 8, kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string key = std::to_string(t) + ":" + std::to_string(i);
                insert("shared", key, key);
                insert("own" + std::to_string(t), key, key);
                if (i % 2 == 0) skiplist_store_delete(skiplist, "shared", key);
                EXPECT_EQ(get("own" + std::to_string(t), key), key);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each thread deletes its even-numbered keys from "shared", leaving 8 × 2000 / 2 = 8000.
    EXPECT_EQ(size_of("shared"), size_t{kThreads * kPerThread / 2});
    // 8 × 2000 × 2 = 32000 inserts minus 8000 successful deletes leaves 24000.
    EXPECT_EQ(skiplist.pending.load(), uint64_t{kThreads * kPerThread * 3 / 2});
    // One shared table plus eight per-thread tables.
    EXPECT_EQ(skiplist.tables.size(), size_t{kThreads + 1});
}

}  // namespace
}  // namespace vyk
