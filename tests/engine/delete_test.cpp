/*
 * Tests delete_key over an in-memory database: wherever the plain key sits, the delete removes it
 * from both the write tier and the store, reports whether it was present, writes a deleted version
 * under the key encoded with a fresh timestamp, and counts one delete. It also checks that a
 * delete removes the key from the key-column index even while queued index updates are pending,
 * and that it marks the table's materialized views as due. The fixture's remove and snapshot_kind
 * helpers turn engine errors into test failures so that each test can compare plain answers.
 */
#include "engine/delete.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "support/memory_db.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "engine/versions.hpp"

namespace vyk {
namespace {

class DeleteTest : public ::testing::Test {
protected:
    // Each test starts on its own fresh in-memory database, so timestamps and counters begin at
    // the same point every time.
    std::shared_ptr<Database> db = testing::open_memory_db();

    uint64_t now() const { return db->tx_manager->current_timestamp(); }

    // An error fails the test with its text and yields false, so a false answer by itself does not
    // tell an absent key from a failed delete.
    bool remove(std::string_view table, std::string_view key) {
        auto found = delete_key(*db, table, key);
        EXPECT_TRUE(found) << found.error().display();
        return found.value_or(false);
    }
    // Reads only table "t"; on error it reports NotFound after failing the test.
    VersionRead::Kind snapshot_kind(std::string_view key, uint64_t ts) {
        auto read = get_snapshot(*db, "t", key, ts);
        EXPECT_TRUE(read) << read.error().display();
        return read ? read->kind : VersionRead::Kind::NotFound;
    }
};

// Wherever the plain key lives, a delete takes it out, reports whether it was
// there, and leaves a deleted version at a timestamp of its own.
TEST_F(DeleteTest, RemovesThePlainKeyAndLeavesADeletedVersion) {
    struct Case {
        const char* name;
        bool in_tier, in_store;
    };
    const Case cases[] = {{"nowhere", false, false},
                          {"write tier", true, false},
                          {"store", false, true},
                          {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, so every case expects the counter at 2 and exactly one
        // counted delete.
        db = testing::open_memory_db();
        if (c.in_tier) testing::put_in_tier(*db, "t", "k", "v");
        if (c.in_store) testing::put_in_store(*db, "t", "k", "v");

        EXPECT_EQ(remove("t", "k"), c.in_tier || c.in_store);
        // Putting the key straight into the tier or the store takes no timestamp, so the single
        // delete leaves the counter at 2 even in the "nowhere" case.
        EXPECT_EQ(now(), 2u);
        EXPECT_EQ(testing::tier_get(*db, "t", "k"), std::nullopt);
        EXPECT_EQ(testing::store_get(*db, "t", "k"), std::nullopt);
        // The tombstone sits in the tier under the versioned key ("k", 2) whether or not anything
        // was removed.
        EXPECT_EQ(testing::tier_get(*db, "t", encode_versioned_key("k", 2)), kDeletedVersion);
        EXPECT_EQ(db->metrics->value(Counter::delete_count), 1u);
    }
}

// Each delete takes a timestamp of its own even when the key is absent, so the two deletes leave
// versions at 2 and at 3.
TEST_F(DeleteTest, DeletingTwiceWritesTwoVersions) {
    EXPECT_FALSE(remove("t", "k"));
    EXPECT_FALSE(remove("t", "k"));
    EXPECT_NE(testing::tier_get(*db, "t", encode_versioned_key("k", 2)), std::nullopt);
    EXPECT_NE(testing::tier_get(*db, "t", encode_versioned_key("k", 3)), std::nullopt);
}

TEST_F(DeleteTest, SnapshotsBeforeTheDeleteStillSeeTheOldVersion) {
    // The version at ts 1 stays visible to a snapshot at 1, while the delete at ts 2 hides it from
    // snapshots at 2 and later.
    ASSERT_TRUE(insert_versioned(*db, "t", "k", "v1", 1));
    remove("t", "k");  // at ts 2
    EXPECT_EQ(snapshot_kind("k", 1), VersionRead::Kind::Value);
    EXPECT_EQ(snapshot_kind("k", 2), VersionRead::Kind::Deleted);
    EXPECT_EQ(snapshot_kind("k", 100), VersionRead::Kind::Deleted);
}

TEST_F(DeleteTest, TakesOnlyTheKeyOutOfItsIndex) {
    // Clears the background worker's queue handle, so the index reads below wait for no worker.
    db->index_tx.reset();
    IndexRegistry& registry = *db->index_registry;
    ASSERT_TRUE(register_index(registry, "t", "key"));
    ASSERT_TRUE(register_index(registry, "t", "value"));
    // An entry under "k" in the value column, with row id 7, must survive, since only the key
    // column is indexed by the row's key.
    index_insert(registry, "t", "value", "k", 7);
    // The row ids follow insert order from 0: k gets 0, other gets 1, k gets 2. Removing k must
    // drop both 0 and 2.
    for (const char* key : {"k", "other", "k"}) ASSERT_TRUE(insert_row(*db, "t", key, "v"));

    EXPECT_TRUE(remove("t", "k"));
    EXPECT_EQ(index_row_ids(registry, "t", "key", "k"), std::vector<uint64_t>{});
    EXPECT_EQ(index_row_ids(registry, "t", "key", "other"), std::vector<uint64_t>{1});
    EXPECT_EQ(index_row_ids(registry, "t", "value", "k"), std::vector<uint64_t>{7});
}

// With the background worker applying inserts to the index, a delete that
// follows an insert at once must still leave the key out of the index: the
// removal may not overtake the insert's queued update.
TEST_F(DeleteTest, DoesNotOvertakeQueuedIndexUpdates) {
    ASSERT_TRUE(db->index_tx.has_value());
    IndexRegistry& registry = *db->index_registry;
    ASSERT_TRUE(register_index(registry, "t", "key"));
    // Each insert is followed at once by its delete, 200 times, so that a removal could overtake
    // the insert's queued update.
    for (int i = 0; i < 200; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_TRUE(insert_row(*db, "t", key, "v"));
        EXPECT_TRUE(remove("t", key));
    }
    // The worker applies tasks in order, so once the marker is indexed every
    // earlier task has been applied.
    ASSERT_TRUE(insert_row(*db, "t", "marker", "v"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for at most ten seconds until the marker has a row id.
    while (index_row_ids(registry, "t", "key", "marker")->empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never indexed the marker";
        std::this_thread::yield();
    }
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(index_row_ids(registry, "t", "key", "k" + std::to_string(i)), std::vector<uint64_t>{}) << i;
    }
}

TEST_F(DeleteTest, WithoutAnIndexThereIsNothingToRemove) {
    ASSERT_TRUE(register_index(*db->index_registry, "u", "key"));
    ASSERT_TRUE(unregister_index(*db->index_registry, "u", "key"));
    // Neither key was ever written, so both deletes report false without error, whether the
    // table's index map was emptied or never existed.
    EXPECT_FALSE(remove("u", "k"));  // an emptied column map
    EXPECT_FALSE(remove("never_indexed", "k"));
}

TEST_F(DeleteTest, MarksTheViewsOfTheTable) {
    register_materialized_view(*db->materialized_views, "v", "SELECT * FROM t", std::nullopt);
    // Deletes from the shard table t__shard_0, and the view over t is marked due, so the shard
    // name is taken back to its table.
    remove("t__shard_0", "k");
    // The due set is read only under its mutex.
    MutexLock lock(db->materialized_views->due_mutex);
    EXPECT_EQ(db->materialized_views->due, std::set<std::string>{"v"});
}

}  // namespace
}  // namespace vyk
