#include "storage/version_store.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vyk {
namespace {

class VersionStoreTest : public ::testing::Test {
protected:
    VersionStore store = new_skiplist_store();
    SkipListStore& skiplist = *std::get<std::shared_ptr<SkipListStore>>(store.tier);

    void insert(std::string_view table, std::string_view key, std::string_view value) {
        skiplist_store_insert(skiplist, table, key, make_shared_bytes(value));
    }
    std::optional<std::string> get(std::string_view table, std::string_view key) {
        SharedBytes value = version_store_get(store, table, key).value();
        if (!value) return std::nullopt;
        return *value;
    }
    std::vector<std::string> keys_of(std::string_view table) {
        std::vector<std::string> keys;
        skiplist_store_table_get(skiplist, table)->for_each([&](const std::string& key, const SharedBytes&) {
            keys.push_back(key);
            return true;
        });
        return keys;
    }
};

TEST_F(VersionStoreTest, ReplacingAKeyKeepsOneEntryAndCountsTwice) {
    insert("t", "k", "x");
    insert("t", "k", "y");
    EXPECT_EQ(get("t", "k"), "y");
    EXPECT_EQ(skiplist_store_table_get(skiplist, "t")->size(), 1u);
    EXPECT_EQ(skiplist.pending.load(), 2u);
}

TEST_F(VersionStoreTest, AReaderKeepsTheValueItHolds) {
    insert("t", "k", "old");
    SharedBytes held = version_store_get(store, "t", "k").value();
    insert("t", "k", "new");
    ASSERT_TRUE(skiplist_store_delete(skiplist, "t", "k"));
    EXPECT_EQ(*held, "old");
}

TEST_F(VersionStoreTest, DeleteCountsOnlyRemovedEntries) {
    EXPECT_FALSE(skiplist_store_delete(skiplist, "never", "k"));
    insert("t", "k", "v");
    EXPECT_FALSE(skiplist_store_delete(skiplist, "t", "other"));
    EXPECT_EQ(skiplist.pending.load(), 1u);
    EXPECT_TRUE(skiplist_store_delete(skiplist, "t", "k"));
    EXPECT_EQ(skiplist.pending.load(), 0u);
    EXPECT_EQ(get("t", "k"), std::nullopt);
    // The emptied table stays in the tier until a flush.
    ASSERT_NE(skiplist_store_table_get(skiplist, "t"), nullptr);
    EXPECT_EQ(skiplist_store_table_get(skiplist, "t")->size(), 0u);
    EXPECT_EQ(skiplist_store_table_get(skiplist, "never"), nullptr);
}

TEST_F(VersionStoreTest, PendingNeverWrapsBelowZero) {
    insert("t", "k", "v");
    skiplist.pending.store(0);  // a flush reset the count meanwhile
    EXPECT_TRUE(skiplist_store_delete(skiplist, "t", "k"));
    EXPECT_EQ(skiplist.pending.load(), 0u);
    EXPECT_FALSE(flush_due(store));
}

TEST_F(VersionStoreTest, FlushIsDueAtTheThresholdAcrossTables) {
    for (int i = 0; i < 9999; ++i) insert("t" + std::to_string(i % 7), std::to_string(i), "v");
    EXPECT_FALSE(flush_due(store));
    insert("another", "k", "v");
    EXPECT_TRUE(flush_due(store));
}

TEST_F(VersionStoreTest, KeysAreOrderedAsUnsignedBytes) {
    const std::vector<std::string> sorted = {
        std::string(""), std::string("\x00", 1), std::string("a"), std::string("a\x00", 2),
        std::string("a\x7f"), std::string("a\x80"), std::string("a\xff"), std::string("b")};
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) insert("t", *it, "v");
    EXPECT_EQ(keys_of("t"), sorted);

    std::vector<std::string> from_a00;
    skiplist_store_table_get(skiplist, "t")->for_each_from(std::string("a\x00", 2),
        [&](const std::string& key, const SharedBytes&) {
            from_a00.push_back(key);
            return from_a00.size() < 3;
        });
    EXPECT_EQ(from_a00, (std::vector<std::string>{sorted[3], sorted[4], sorted[5]}));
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
    EXPECT_EQ(skiplist_store_table_get(skiplist, "shared")->size(), size_t{kThreads * kPerThread / 2});
    EXPECT_EQ(skiplist.pending.load(), uint64_t{kThreads * kPerThread * 3 / 2});
    EXPECT_EQ(skiplist.tables.size(), size_t{kThreads + 1});
}

}  // namespace
}  // namespace vyk
