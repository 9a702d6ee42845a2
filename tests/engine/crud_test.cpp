/*
 * Tests the engine's single-row insert and get path. A get looks in the write tier first and then
 * in the store. On a miss it falls back to a versioned key at a timestamp it allocates itself.
 * Inserts into a table indexed on "key" take row ids from a per-table counter, and inserts mark
 * the materialized views that read the table as due. Each test gets a fresh in-memory database,
 * and its metrics counters and current timestamp show which path a call took.
 */
#include "engine/crud.hpp"

#include <gtest/gtest.h>

#include <set>

#include "engine/database.hpp"
#include "support/memory_db.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "engine/versions.hpp"

namespace vyk {
namespace {

using testing::copy;
using namespace std::string_literals;

class CrudTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = testing::open_memory_db();

    uint64_t counter(Counter c) const { return db->metrics->value(c); }
    uint64_t now() const { return db->tx_manager->current_timestamp(); }

    // Fails the test on an engine error and returns the value as an optional string, nullopt when
    // no row or live version is found.
    std::optional<std::string> get(std::string_view table, std::string_view key) {
        auto value = engine_get(*db, table, key);
        EXPECT_TRUE(value) << value.error().display();
        return copy(*value);
    }
};

TEST_F(CrudTest, InsertedPairIsReadFromTheWriteTier) {
    ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    EXPECT_EQ(get("t", "k"), "v");
    EXPECT_EQ(counter(Counter::insert_count), 1u);
    EXPECT_EQ(counter(Counter::get_count), 1u);
    EXPECT_EQ(counter(Counter::write_tier_hits), 1u);
    EXPECT_EQ(counter(Counter::write_tier_misses), 0u);
    EXPECT_EQ(now(), 1u) << "a hit allocates no timestamp";
    EXPECT_EQ(db->row_counters->size(), 0u) << "a table without index takes no row id";
}

TEST_F(CrudTest, FlushedPairIsReadFromTheStore) {
    testing::put_in_store(*db, "t", "k", "stored");
    EXPECT_EQ(get("t", "k"), "stored");
    EXPECT_EQ(counter(Counter::write_tier_misses), 1u);
    EXPECT_EQ(counter(Counter::store_hits), 1u);
    EXPECT_EQ(counter(Counter::get_count), 1u);
}

TEST_F(CrudTest, WriteTierShadowsTheStore) {
    testing::put_in_store(*db, "t", "k", "old");
    ASSERT_TRUE(insert_row(*db, "t", "k", "new"));
    EXPECT_EQ(get("t", "k"), "new");
}

// Each miss allocates one timestamp, so a fresh database at 1 moves to 2 and then to 3.
TEST_F(CrudTest, MissAllocatesOneTimestampPerGet) {
    EXPECT_EQ(get("t", "absent"), std::nullopt);
    EXPECT_EQ(get("t", "absent"), std::nullopt);
    EXPECT_EQ(now(), 3u);
    EXPECT_EQ(counter(Counter::write_tier_misses), 2u);
    EXPECT_EQ(counter(Counter::store_misses), 2u);
    EXPECT_EQ(counter(Counter::get_count), 2u);
}

// The value starts with a zero byte, like the versioned encodings in the next test, yet a plain
// insert must come back byte for byte.
TEST_F(CrudTest, PlainValuesAreNeverReadAsVersions) {
    const std::string tagged = "\x00\x02xy"s;
    ASSERT_TRUE(insert_row(*db, "t", "k", tagged));
    EXPECT_EQ(get("t", "k"), tagged);
}

// A miss falls back to the version at the timestamp the get allocates, so a
// version written at the next timestamp is what it finds.
TEST_F(CrudTest, MissFallsBackToTheVersionAtTheNextTimestamp) {
    // in_store chooses whether the versioned key goes to the store or to the write tier, so both
    // fallback paths are covered.
    struct Case {
        const char* name;
        bool in_store;
        std::optional<std::string> stored;  // nullopt: a deleted version
        std::optional<std::string> expected;
    };
    // A tagged value of a kind none of the other cases use, which the fallback must return
    // unchanged.
    const std::string raw = "\x00\x05raw"s;
    const Case cases[] = {
        {"live", false, "\x00\x01payload"s, "payload"},
        {"live in store", true, "\x00\x01payload"s, "payload"},
        {"empty live", false, "\x00\x01"s, ""},
        {"deleted", false, std::nullopt, std::nullopt},
        {"raw", false, raw, raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database per case resets the timestamp and the counters that the case checks.
        db = testing::open_memory_db();
        // A fresh database is at timestamp 1, so the version is written at 2, the very timestamp
        // the get's miss will allocate.
        const std::string versioned = encode_versioned_key("k", now() + 1);
        // A nullopt case stores the deletion marker instead, which the get must report as absent.
        const std::string value = c.stored ? *c.stored : std::string(kDeletedVersion);
        if (c.in_store) {
            testing::put_in_store(*db, "t", versioned, value);
        } else {
            testing::put_in_tier(*db, "t", versioned, value);
        }
        EXPECT_EQ(get("t", "k"), c.expected);
        EXPECT_EQ(counter(Counter::get_count), 0u) << "a versioned hit leaves get_count";
        EXPECT_EQ(get("t", "k"), std::nullopt) << "the next get looks one timestamp further";
    }
}

TEST_F(CrudTest, IndexedInsertsTakeRowIdsInOrder) {
    db->index_tx.reset();  // index inline, so the test sees the result at once
    ASSERT_TRUE(register_index(*db->index_registry, "t", "key"));
    ASSERT_TRUE(register_index(*db->index_registry, "u", "value"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    ASSERT_TRUE(insert_row(*db, "t", "other", "v"));
    ASSERT_TRUE(insert_row(*db, "u", "k", "v"));

    EXPECT_EQ(index_row_ids(*db->index_registry, "t", "key", "k"), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(index_row_ids(*db->index_registry, "t", "key", "other"), (std::vector<uint64_t>{3}));
    EXPECT_EQ(db->row_counters->get("t"), 4u);
    EXPECT_FALSE(db->row_counters->contains("u")) << "an index on another column takes no row id";
    EXPECT_EQ(index_row_ids(*db->index_registry, "u", "value", "k"), std::vector<uint64_t>{});
}

TEST_F(CrudTest, WorkerAppliesIndexUpdates) {
    ASSERT_TRUE(register_index(*db->index_registry, "t", "key"));
    ASSERT_TRUE(insert_row(*db, "t", "a", "v"));
    ASSERT_TRUE(insert_row(*db, "t", "b", "v"));
    // Without resetting index_tx, updates go through the background worker, so the test polls
    // until the last one lands.
    EXPECT_TRUE(testing::eventually([&] {
        return index_row_ids(*db->index_registry, "t", "key", "b") == std::vector<uint64_t>{1};
    }));
    EXPECT_EQ(index_row_ids(*db->index_registry, "t", "key", "a"), std::vector<uint64_t>{0});
}

// Row ids come from db->row_counters and not from the index, so dropping and recreating the index
// leaves the counter at 1, and the next insert takes id 1.
TEST_F(CrudTest, RowIdsContinueAfterAnIndexIsRecreated) {
    db->index_tx.reset();
    ASSERT_TRUE(register_index(*db->index_registry, "t", "key"));
    ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    ASSERT_TRUE(unregister_index(*db->index_registry, "t", "key"));
    ASSERT_TRUE(register_index(*db->index_registry, "t", "key"));
    ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    EXPECT_EQ(index_row_ids(*db->index_registry, "t", "key", "k"), std::vector<uint64_t>{1});
}

class ViewMarkingTest : public CrudTest {
protected:
    MaterializedViewRegistry& views = *db->materialized_views;

    void add_view(std::string name, std::string source) {
        register_materialized_view(views, name, "SELECT * FROM " + source, std::nullopt);
    }
    // Returns a copy taken under due_mutex, so the comparison runs without holding the lock.
    std::set<std::string> due() {
        MutexLock lock(views.due_mutex);
        return views.due;
    }
};

TEST_F(ViewMarkingTest, InsertsMarkAViewOnce) {
    add_view("v", "t");
    ASSERT_TRUE(insert_row(*db, "T", "a", "1"));
    ASSERT_TRUE(insert_row(*db, "t", "b", "2"));
    EXPECT_EQ(due(), std::set<std::string>{"v"});
}

}  // namespace
}  // namespace vyk
