#include "transaction/mvcc/gc.hpp"

#include <gtest/gtest.h>

#include "engine/database.hpp"
#include "engine/versions.hpp"
#include "support/memory_db.hpp"
#include "transaction/mvcc/versioned_key.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

class GcTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = testing::open_memory_db();

    void watermark(uint64_t ts) { db->tx_manager->active_snapshots->insert("reader", ts); }
    uint64_t collect() {
        auto removed = gc_versions(*db);
        EXPECT_TRUE(removed) << removed.error().display();
        return removed.value_or(0);
    }
    bool present(std::string_view table, std::string_view key) {
        return testing::tier_get(*db, table, key) != nullptr;
    }
    // The timestamps of the versions of `key` left in the write tier.
    std::vector<uint64_t> left(std::string_view key, const std::vector<uint64_t>& written) {
        std::vector<uint64_t> out;
        for (uint64_t ts : written) {
            if (present("t", encode_versioned_key(key, ts))) out.push_back(ts);
        }
        return out;
    }
};

TEST_F(GcTest, KeepsWhatAReaderAtTheWatermarkCanSee) {
    struct Case {
        std::vector<uint64_t> versions;
        uint64_t watermark;
        std::vector<uint64_t> kept;
    };
    const Case cases[] = {
        {{1, 2, 3}, 5, {3}},
        {{2, 8}, 5, {2, 8}},
        {{5, 3}, 5, {5}},
        {{6, 5}, 5, {6, 5}},
        {{9, 7, 5, 4, 1}, 5, {9, 7, 5}},
        {{4}, 5, {4}},
    };
    for (const Case& c : cases) {
        db = testing::open_memory_db();
        for (uint64_t ts : c.versions) ASSERT_TRUE(insert_versioned(*db, "t", "k", "v", ts));
        watermark(c.watermark);
        EXPECT_EQ(collect(), c.versions.size() - c.kept.size());
        EXPECT_EQ(left("k", c.versions), c.kept) << "watermark " << c.watermark;
    }
}

TEST_F(GcTest, ANewestDeletedVersionStaysAndHidesOlderOnes) {
    ASSERT_TRUE(insert_versioned(*db, "t", "k", "v", 1));
    ASSERT_TRUE(insert_versioned(*db, "t", "k", std::nullopt, 3));
    watermark(5);
    EXPECT_EQ(collect(), 1u);
    EXPECT_EQ(left("k", {1, 3}), std::vector<uint64_t>{3});
}

TEST_F(GcTest, WatermarkIsTheOldestSnapshotElseTheCurrentTimestamp) {
    EXPECT_EQ(gc_watermark(*db->tx_manager), 1u);
    for (int i = 0; i < 5; ++i) db->tx_manager->allocate_commit_ts();
    EXPECT_EQ(gc_watermark(*db->tx_manager), 6u);
    db->tx_manager->active_snapshots->insert("a", 4);
    db->tx_manager->active_snapshots->insert("b", 3);
    EXPECT_EQ(gc_watermark(*db->tx_manager), 3u);
}

TEST_F(GcTest, CollectsEachTableAndAgainFindsNothing) {
    for (const char* table : {"a", "b"}) {
        for (uint64_t ts : {1, 2}) ASSERT_TRUE(insert_versioned(*db, table, "k", "v", ts));
    }
    watermark(10);
    EXPECT_EQ(collect(), 2u);
    EXPECT_EQ(collect(), 0u);
}

// Only versioned keys with tagged values are versions; plain data that
// happens to look like a versioned key, and versions already in the store,
// are never removed.
TEST_F(GcTest, LeavesEverythingElseAlone) {
    testing::put_in_tier(*db, "t", "plain", "v");
    for (uint64_t ts : {1, 2}) {
        testing::put_in_tier(*db, "t", encode_versioned_key("raw", ts), "untagged");
        testing::put_in_tier(*db, "t", encode_versioned_key("junk", ts), "\x00\x02junk"s);
        testing::put_in_store(*db, "t", encode_versioned_key("flushed", ts), encode_live_version("v"));
    }
    testing::put_in_tier(*db, "t", encode_versioned_key("mixed", 1), "untagged");
    ASSERT_TRUE(insert_versioned(*db, "t", "mixed", "v", 2));
    watermark(10);

    EXPECT_EQ(collect(), 0u);
    EXPECT_TRUE(present("t", "plain"));
    EXPECT_EQ(left("raw", {1, 2}), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(left("junk", {1, 2}), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(left("mixed", {1, 2}), (std::vector<uint64_t>{1, 2}));
    for (uint64_t ts : {1, 2}) {
        EXPECT_NE(memory_wos_get(testing::memory_store(*db), "t", encode_versioned_key("flushed", ts)), nullptr);
    }
}

TEST_F(GcTest, EmptyDatabaseCollectsNothing) { EXPECT_EQ(collect(), 0u); }

}  // namespace
}  // namespace vyk
