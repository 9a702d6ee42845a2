// The key-value roads over the batch variant of the write tier.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "columnar/builder.hpp"
#include "columnar/kv_batch.hpp"
#include "engine/batch_apply.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "engine/storage_tables.hpp"
#include "storage/ros.hpp"
#include "support/memory_db.hpp"
#include "support/working_dir.hpp"
#include "transaction/mvcc/gc.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "transaction/mvcc/versions.hpp"

namespace vyk {
namespace {

using namespace vyk::testing;

// db is declared before tier, so it is built first and tier can bind to the batch tier inside it.
class BatchTierTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = open_memory_db_with_batch_tier();
    BatchStore& tier = batch_tier_of(*db);

    // Returns a copy of the stored value, and gives nullopt both for a missing key and for a
    // failed read, which also fails the test.
    std::optional<std::string> get(std::string_view key) {
        auto value = engine_get(*db, "t", key);
        EXPECT_TRUE(value) << value.error().display();
        return value ? copy(*value) : std::nullopt;
    }
    KvPairs scan() { return scanned(*db, "t"); }
    KvPairs range(std::string_view start, std::string_view end) { return ranged(*db, "t", start, end); }
    uint64_t count() {
        auto n = count_table_entries(*db, "t");
        EXPECT_TRUE(n) << n.error().display();
        return n.value_or(0);
    }
};

TEST_F(BatchTierTest, InsertGetAndDeleteSeeTheNewestRow) {
    ASSERT_TRUE(insert_row(*db, "t", "k", "v1"));
    ASSERT_TRUE(insert_row(*db, "t", "k", "v2"));
    EXPECT_EQ(get("k"), "v2");
    // The one get so far was answered from the write tier, so the hit counter reads 1.
    EXPECT_EQ(db->metrics->value(Counter::write_tier_hits), 1u);

    // delete_key reports whether the key was live, so a second delete of the same key gives false.
    EXPECT_EQ(delete_key(*db, "t", "k"), true);
    EXPECT_EQ(get("k"), std::nullopt);
    EXPECT_EQ(delete_key(*db, "t", "k"), false);
    // Two puts, one deletion marker and the two deleted versions: every row
    // counts.
    EXPECT_EQ(count(), 5u);
    // No threshold is given, so no flush has run and all five rows are still pending in the tier.
    EXPECT_EQ(tier.pending(), 5u);
    EXPECT_EQ(*list_storage_tables(*db), std::vector<std::string>{"t"});
}

// Rows come from the store, from a batch appended directly to the tier, and from inserts. For a
// key in both places the tier wins, and among tier rows the later one wins: "c" reads tier-c, not
// old-c.
TEST_F(BatchTierTest, ScansAndRangesMergeEveryBatchWithTheStore) {
    put_in_store(*db, "t", "a", "store-a");
    put_in_store(*db, "t", "b", "store-b");
    put_in_store(*db, "t", "e", "store-e");
    tier.append("t", **columnar::kv_batch_from_pairs({{"d", "tier-d"}, {"b", "tier-b"}, {"c", "old-c"}}));
    ASSERT_TRUE(insert_row(*db, "t", "c", "tier-c"));
    ASSERT_TRUE(insert_versioned(*db, "t", "v", "payload", 7));
    ASSERT_TRUE(insert_row(*db, "t", "gone", "x"));
    ASSERT_TRUE(delete_key(*db, "t", "gone"));

    const KvPairs scanned = scan();
    // A scan decodes the versioned "v" to its payload and leaves out the deleted "gone".
    EXPECT_EQ(scanned, (KvPairs{{"a", "store-a"}, {"b", "tier-b"}, {"c", "tier-c"}, {"d", "tier-d"}, {"e", "store-e"},
                                {"v", "payload"}}));
    EXPECT_EQ(range("b", "e"), (KvPairs{{"b", "tier-b"}, {"c", "tier-c"}, {"d", "tier-d"}}));
    // A range whose start is after its end gives an empty result, not an error.
    EXPECT_TRUE(range("e", "b").empty());
    // Ranges answer entries as stored: the version keeps its key and tag.
    const KvPairs versions = range("v", "w");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].key, encode_versioned_key("v", 7));
    EXPECT_EQ(versions[0].value, encode_live_version("payload"));
}

TEST_F(BatchTierTest, SnapshotReadsAndCollectionWorkOnBatches) {
    for (uint64_t ts : {1, 2, 3}) ASSERT_TRUE(insert_versioned(*db, "t", "k", "v" + std::to_string(ts), ts));
    auto read_at = [&](uint64_t ts) {
        auto read = get_snapshot(*db, "t", "k", ts);
        EXPECT_TRUE(read) << read.error().display();
        // Only a Value read yields text; any other kind becomes nullopt.
        return read && read->kind == VersionRead::Kind::Value ? std::optional(std::string(read->value.bytes))
                                                              : std::nullopt;
    };
    EXPECT_EQ(read_at(2), "v2");
    while (db->tx_manager->current_timestamp() < 5) db->tx_manager->allocate_commit_ts();

    // Versions 1 and 2 are collected and version 3, the newest, stays.
    EXPECT_EQ(gc_versions(*db), 2u);
    EXPECT_EQ(read_at(3), "v3");
    EXPECT_EQ(read_at(2), std::nullopt);
    // The markers hide the collected versions, so a second run finds none.
    EXPECT_EQ(gc_versions(*db), 0u);
}

// The batch's key column is Int64, while the reads expect binary keys.
TEST_F(BatchTierTest, AForeignBatchFailsEveryReadOfItsTable) {
    columnar::PrimitiveBuilder<int64_t> ints(columnar::TypeId::Int64);
    ints.append(1);
    tier.append("t", **columnar::RecordBatch::make(
                          columnar::make_schema({columnar::make_field("key", columnar::TypeId::Int64)}),
                          {ints.finish()}));
    // Every read path must report this same Storage error, as displayed.
    const std::string expected = EngineError(err::Storage{"Key column is not BinaryArray"}).display();
    // A success prints "<no error>", so a read that wrongly succeeds shows up as a text mismatch.
    const auto error_of = [](const auto& result) { return result ? "<no error>" : result.error().display(); };
    const std::pair<const char*, std::function<std::string()>> reads[] = {
        {"get", [&] { return error_of(engine_get(*db, "t", "k")); }},
        {"scan", [&] { return error_of(scan_table(*db, "t")); }},
        {"range", [&] { return error_of(range_table(*db, "t", "a", "z")); }},
        {"snapshot", [&] { return error_of(get_snapshot(*db, "t", "k", 9)); }},
        {"collection", [&] { return error_of(gc_versions(*db)); }},
        {"delete", [&] { return error_of(delete_key(*db, "t", "k")); }},
    };
    for (const auto& [name, read] : reads) EXPECT_EQ(read(), expected) << name;
    // Counting still succeeds and counts the one foreign row.
    EXPECT_EQ(count(), 1u);
}

// The sequential path appends one batch for the whole list, the parallel path
// (1000 rows or more on a pool of two threads or more) one batch per row; on
// both, a key repeated in the batch ends with its last value.
TEST_F(BatchTierTest, BatchApplyAppendsOneBatchOrOnePerRow) {
    // Skipped when the pool has fewer than two threads, because the parallel path cannot be
    // reached there.
    if (db->parallel_engine->pool->thread_count() < 2) GTEST_SKIP() << "needs a pool of two threads";
    // Builds n distinct keys and then repeats k0 with the value "last", so each list holds n + 1
    // rows.
    const auto rows_with_repeat = [](size_t n) {
        KvPairs rows;
        for (size_t i = 0; i < n; ++i) rows.push_back({"k" + std::to_string(i), "v"});
        rows.push_back({"k0", "last"});
        return rows;
    };
    // Ten rows, below the 1000-row mark, take the sequential path: one batch, in which k0 ends
    // with "last".
    ASSERT_TRUE(insert_batch_apply(*db, "t", rows_with_repeat(9)));
    EXPECT_EQ(tier.lookup("t").size(), 1u);
    EXPECT_EQ(get("k0"), "last");

    // 1501 rows take the parallel path.
    ASSERT_TRUE(insert_batch_apply(*db, "u", rows_with_repeat(1500)));
    EXPECT_EQ(tier.lookup("u").size(), 1500u);  // the repeated k0 is applied once
    auto last = engine_get(*db, "u", "k0");
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(copy(*last), "last");
}

class BatchTierFlushTest : public WorkingDirTest {};

// Reaching the threshold flushes every table into a file of its own; the
// rows leave the tier and the memory store stays empty.
TEST_F(BatchTierFlushTest, FlushWritesOneFilePerTable) {
    // A threshold of 3 makes the third insert flush the tier.
    auto db = open_memory_db_with_batch_tier(3);
    BatchStore& tier = batch_tier_of(*db);
    ASSERT_TRUE(insert_row(*db, "t", "a", "1"));
    ASSERT_TRUE(insert_row(*db, "u", "b", "2"));
    ASSERT_TRUE(insert_row(*db, "t", "c", "3"));
    EXPECT_EQ(tier.pending(), 0u);
    EXPECT_TRUE(tier.table_names().empty());
    EXPECT_TRUE(store_entries(*db, "t").empty());
    // Rows of table t land under data/ros/t, in a single file.
    ASSERT_EQ(files_in("data/ros/t").size(), 1u);
    auto t = read_ros_file("data/ros/t/" + files_in("data/ros/t")[0]);
    ASSERT_TRUE(t) << t.error().display();
    // The flushed file holds only t's rows, a and c, in that order.
    EXPECT_EQ(columnar::kv_batch_to_pairs(*t->at(0)), (columnar::KvPairs{{"a", "1"}, {"c", "3"}}));
    EXPECT_EQ(files_in("data/ros/u").size(), 1u);
    EXPECT_TRUE(flush_table(*db));  // nothing pending: no new file
    EXPECT_EQ(files_in("data/ros/t").size(), 1u);
}

// A regular file at data/ros blocks the flush from making its directory there.
TEST_F(BatchTierFlushTest, AFailedFlushKeepsTheRowsAndReportsTheError) {
    auto db = open_memory_db_with_batch_tier();
    std::filesystem::create_directory("data");
    write("data/ros", "not a directory");
    ASSERT_TRUE(insert_row(*db, "t", "a", "1"));
    Status flushed = flush_table(*db);
    ASSERT_FALSE(flushed);
    EXPECT_TRUE(flushed.error().is<err::Storage>()) << flushed.error().debug();
    // The row is still pending after the failed flush.
    EXPECT_EQ(batch_tier_of(*db).pending(), 1u);
    // A scan still finds the row, served from the tier.
    EXPECT_EQ(scanned(*db, "t"), (KvPairs{{"a", "1"}}));
}

}  // namespace
}  // namespace vyk
