// The key-value, batch, transaction, version, garbage-collection and index
// exports, called as a host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "c_api/frame.hpp"
#include "catalog/storage_table_name.hpp"
#include "engine/database.hpp"
#include "storage/partition.hpp"
#include "support/bytes.hpp"
#include "support/memory_db.hpp"
#include "vyk.h"

namespace vyk {
namespace {

using namespace vyk::testing;

// A batch as the host holds it: parallel arrays over owned strings.
struct HostBatch {
    // Each insert call rebuilds the pointer and length arrays from keys and values, so rows added
    // after an earlier insert cannot leave pointers into strings that have since moved.
    std::vector<std::string> keys, values;
    std::vector<const uint8_t*> key_ptrs, value_ptrs;
    std::vector<size_t> key_lens, value_lens;

    void add(std::string key, std::string value) {
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
    }
    // The four arrays are cleared and refilled in row order, so index i of each one describes row
    // i; keys.size() is passed as the row count.
    int32_t insert(DatabaseHandle* handle, const char* table) {
        key_ptrs.clear(), value_ptrs.clear(), key_lens.clear(), value_lens.clear();
        for (size_t i = 0; i < keys.size(); ++i) {
            key_ptrs.push_back(u8(keys[i]));
            key_lens.push_back(keys[i].size());
            value_ptrs.push_back(u8(values[i]));
            value_lens.push_back(values[i].size());
        }
        return vyk_insert_batch(handle, table, key_ptrs.data(), key_lens.data(), value_ptrs.data(),
                                value_lens.data(), keys.size());
    }
};

// Each test gets its own in-memory database, closed by the destructor; db is a reference into the
// handle so tests can reach engine parts that the exports do not expose.
class KvExportsTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so handle must stay above db, which dereferences
    // it.
    DatabaseHandle* handle = vyk_open_in_memory();
    Database& db = *handle->db;

    ~KvExportsTest() override { vyk_close(handle); }

    int32_t insert(const char* table, std::string_view key, std::string_view value) {
        return vyk_insert(handle, table, u8(key), key.size(), u8(value), value.size());
    }
    int32_t remove(const char* table, std::string_view key) {
        return vyk_delete(handle, table, u8(key), key.size());
    }
    // The value, or the status when it is not 0.
    std::variant<std::string, int32_t> get(const char* table, std::string_view key) {
        // On a nonzero status the out parameters are not read; on success the bytes are copied
        // first and then released with vyk_free_value, passing the same length.
        uint8_t* value = nullptr;
        size_t len = 0;
        const int32_t status = vyk_get(handle, table, u8(key), key.size(), &value, &len);
        if (status != 0) return status;
        std::string out(reinterpret_cast<const char*>(value), len);
        vyk_free_value(value, len);
        return out;
    }
    // Reads only table "t", at timestamp ts, with the same value-or-status shape as get.
    std::variant<std::string, int32_t> snapshot(std::string_view key, uint64_t ts) {
        uint8_t* value = nullptr;
        size_t len = 0;
        const int32_t status = vyk_get_snapshot(handle, "t", u8(key), key.size(), ts, &value, &len);
        if (status != 0) return status;
        std::string out(reinterpret_cast<const char*>(value), len);
        vyk_free_value(value, len);
        return out;
    }
    // A failing vyk_count is recorded by the EXPECT, and the function still returns n, which stays
    // 0.
    size_t count(const char* table) {
        size_t n = 0;
        EXPECT_EQ(vyk_count(handle, table, &n), 0);
        return n;
    }
};

using Value = std::variant<std::string, int32_t>;
// -4 is what vyk_get returns both for an absent key and for a table that was never written.
constexpr int32_t kNotFound = -4;

TEST_F(KvExportsTest, InsertGetDelete) {
    ASSERT_EQ(insert("t", "k", "v"), 0);
    // The second insert of "k" replaces the first value.
    ASSERT_EQ(insert("t", "k", "v2"), 0);
    EXPECT_EQ(get("t", "k"), Value("v2"));
    EXPECT_EQ(get("t", "other"), Value(kNotFound));
    EXPECT_EQ(get("never", "k"), Value(kNotFound)) << "an unknown table is not an error";

    ASSERT_EQ(remove("t", "k"), 0);
    EXPECT_EQ(get("t", "k"), Value(kNotFound));
    // Deleting a key that was never written still returns 0.
    EXPECT_EQ(remove("t", "never there"), 0);

    // The second flush leaves "flushed" in the store, so the delete that follows must hide a
    // stored entry and not only a pending one.
    ASSERT_EQ(vyk_flush(handle), 0);
    ASSERT_EQ(insert("t", "flushed", "f"), 0);
    ASSERT_EQ(vyk_flush(handle), 0);
    EXPECT_EQ(get("t", "flushed"), Value("f"));
    ASSERT_EQ(remove("t", "flushed"), 0);
    EXPECT_EQ(get("t", "flushed"), Value(kNotFound)) << "a delete reaches the store";
}

// An empty key and an empty value are accepted. Reading an empty value gives a non-null pointer
// with length 0 that must still be freed. A NULL value pointer is refused with -1 even when its
// length is 0.
TEST_F(KvExportsTest, EmptyKeysAndValues) {
    const uint8_t* none = u8("");
    ASSERT_EQ(vyk_insert(handle, "t", none, 0, none, 0), 0);
    uint8_t* value = nullptr;
    size_t len = 99;
    ASSERT_EQ(vyk_get(handle, "t", none, 0, &value, &len), 0);
    EXPECT_NE(value, nullptr);
    EXPECT_EQ(len, 0u);
    vyk_free_value(value, len);
    EXPECT_EQ(vyk_insert(handle, "t", none, 0, nullptr, 0), -1);
}

// The one-byte name "\xff" gives -2 for insert, delete and get. The sentinel out values 1 and 7
// are checked at the end to show that neither that failure nor a not-found result writes them.
TEST_F(KvExportsTest, BadTableNamesAndUntouchedOutParameters) {
    uint8_t* value = reinterpret_cast<uint8_t*>(1);
    size_t len = 7;
    EXPECT_EQ(insert("\xff", "k", "v"), -2);
    EXPECT_EQ(remove("\xff", "k"), -2);
    EXPECT_EQ(vyk_get(handle, "\xff", u8("k"), 1, &value, &len), -2);
    EXPECT_EQ(vyk_get(handle, "t", u8("k"), 1, &value, &len), kNotFound);
    EXPECT_EQ(vyk_get_snapshot(handle, "t", u8("k"), 1, 5, &value, &len), kNotFound);
    EXPECT_EQ(value, reinterpret_cast<uint8_t*>(1));
    EXPECT_EQ(len, 7u);
}

// vyk_close does not release a value returned by vyk_get; only vyk_free_value does, so it is still
// readable here.
TEST(KvExportsAfterCloseTest, AValueOutlivesTheDatabase) {
    DatabaseHandle* handle = vyk_open_in_memory();
    ASSERT_EQ(vyk_insert(handle, "t", u8("k"), 1, u8("value"), 5), 0);
    uint8_t* value = nullptr;
    size_t len = 0;
    ASSERT_EQ(vyk_get(handle, "t", u8("k"), 1, &value, &len), 0);
    vyk_close(handle);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), len), "value");
    vyk_free_value(value, len);
}

TEST_F(KvExportsTest, BatchInsert) {
    // Element pointers are read only for their lengths.
    const uint8_t* keys[] = {nullptr, u8("b")};
    const uint8_t* values[] = {u8("1"), nullptr};
    const size_t key_lens[] = {0, 1};
    const size_t value_lens[] = {1, 0};
    // A row count of 0 succeeds and stores nothing.
    EXPECT_EQ(vyk_insert_batch(handle, "t", keys, key_lens, values, value_lens, 0), 0);
    // The NULL key with length 0 becomes the empty key, and the NULL value with length 0 becomes
    // an empty value.
    ASSERT_EQ(vyk_insert_batch(handle, "t", keys, key_lens, values, value_lens, 2), 0);
    EXPECT_EQ(get("t", ""), Value("1"));
    EXPECT_EQ(get("t", "b"), Value(""));

    // This gives the NULL key a length of 3.
    const size_t long_key[] = {3, 1};
    EXPECT_EQ(vyk_insert_batch(handle, "t", keys, long_key, values, value_lens, 2), -1)
        << "a NULL element with a length is refused, not read";
    // A bad table name is refused with -2 even when the arrays themselves are valid.
    EXPECT_EQ(vyk_insert_batch(handle, "\xff", keys, key_lens, values, value_lens, 2), -2);
}

// Keys written several times end with their last value, on the sequential
// path (fewer rows than parallel_min_rows) and on the parallel path alike.
TEST_F(KvExportsTest, BatchDuplicatesKeepTheLastValue) {
    // With fewer than two pool threads the 20000-row case could not show the parallel path.
    ASSERT_GE(db.parallel_engine->pool->thread_count(), 2u) << "the parallel path needs two threads";
    // Worked case for 12 rows: distinct is 3, and row i writes key k(i%3) with value i, so the
    // last writes to k0, k1 and k2 are rows 9, 10 and 11, which is rows - distinct + k. For 20000
    // rows the last values are 15000 + k.
    for (size_t rows : {size_t{12}, size_t{20000}}) {
        SCOPED_TRACE(rows);
        // Each size gets its own table, so the two runs do not see each other's keys.
        const std::string table = "t" + std::to_string(rows);
        const size_t distinct = rows / 4;
        HostBatch batch;
        for (size_t i = 0; i < rows; ++i) batch.add("k" + std::to_string(i % distinct), std::to_string(i));
        ASSERT_EQ(batch.insert(handle, table.c_str()), 0);
        for (size_t k = 0; k < distinct; ++k) {
            ASSERT_EQ(get(table.c_str(), "k" + std::to_string(k)), Value(std::to_string(rows - distinct + k)));
        }
    }
}

// A batch that brings the pending count to the threshold leaves the tier
// flushed.
TEST_F(KvExportsTest, BatchRunsTheFlushTest) {
    // The threshold is set straight on the tier, so exactly 100 rows reach it. Afterwards the tier
    // is empty and the store holds all 100 rows.
    tier_of(db).flush_threshold = 100;
    HostBatch batch;
    for (int i = 0; i < 100; ++i) batch.add("k" + std::to_string(i), "v");
    ASSERT_EQ(batch.insert(handle, "t"), 0);
    EXPECT_TRUE(tier_entries(db, "t").empty());
    EXPECT_EQ(store_entries(db, "t").size(), 100u);
}

// Each row of a partitioned table goes to the partition of its own key, so
// that every key reads back.
TEST_F(KvExportsTest, BatchRowsGoToTheirOwnPartitions) {
    // A hash PartitionSpec for "p" is registered straight into the engine's map, with no SQL
    // involved. The loop below reads partition storage tables 0 to 3.
    db.partition_specs->write([](auto& specs) {
        specs["p"] = std::make_shared<const PartitionSpec>(PartitionSpec{HashStrategy{"key", 4}, "p", 4});
    });
    HostBatch batch;
    for (int i = 0; i < 40; ++i) batch.add(std::to_string(i), "v" + std::to_string(i));
    ASSERT_EQ(batch.insert(handle, "p"), 0);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(get("p", std::to_string(i)), Value("v" + std::to_string(i))) << i;
    size_t stored = 0;
    // Summing the four partition storage tables to 40 shows that each row was stored exactly once,
    // and the 0 count for "p" shows that nothing landed under the parent name.
    for (uint64_t n = 0; n < 4; ++n) stored += count(storage_table_name("p", StorageTableKind::Partition, n).c_str());
    EXPECT_EQ(stored, 40u);
    EXPECT_EQ(count("p"), 0u) << "the parent holds nothing itself";
}

// Writes are buffered until commit. There, inserts are applied per table and deletes run
// afterwards. So del("a","k"), although issued before put("a","k","x"), still leaves k absent, and
// "dup" keeps its last value, "2".
TEST_F(KvExportsTest, TransactionAppliesInsertsPerTableThenDeletes) {
    ASSERT_EQ(insert("a", "old", "o"), 0);
    Transaction* txn = vyk_begin_transaction(handle);
    ASSERT_NE(txn, nullptr);
    const auto put = [&](const char* table, std::string_view key, std::string_view value) {
        return vyk_transaction_insert(txn, table, u8(key), key.size(), u8(value), value.size());
    };
    const auto del = [&](const char* table, std::string_view key) {
        return vyk_transaction_delete(txn, table, u8(key), key.size());
    };
    ASSERT_EQ(del("a", "old"), 0);
    ASSERT_EQ(del("a", "k"), 0);
    ASSERT_EQ(put("a", "k", "x"), 0);
    ASSERT_EQ(put("b", "k", "y"), 0);
    ASSERT_EQ(put("a", "dup", "1"), 0);
    // Refused calls return -2 at call time and leave the transaction usable; the commit below
    // still applies every accepted write.
    ASSERT_EQ(put("\xff", "k", "z"), -2);
    ASSERT_EQ(del("\xff", "k"), -2);
    ASSERT_EQ(put("a", "dup", "2"), 0);
    EXPECT_EQ(get("b", "k"), Value(kNotFound)) << "nothing is applied before the commit";

    ASSERT_EQ(vyk_transaction_commit(txn), 0);
    EXPECT_EQ(get("a", "old"), Value(kNotFound));
    EXPECT_EQ(get("a", "k"), Value(kNotFound)) << "deletes run after the inserts";
    EXPECT_EQ(get("b", "k"), Value("y"));
    EXPECT_EQ(get("a", "dup"), Value("2"));
}

// Committing an empty transaction returns 0, rollback of NULL must simply return, a rolled-back
// insert never appears, and beginning on a NULL handle yields NULL.
TEST_F(KvExportsTest, EmptyTransactionsAndRollback) {
    EXPECT_EQ(vyk_transaction_commit(vyk_begin_transaction(handle)), 0);
    vyk_transaction_rollback(nullptr);
    Transaction* txn = vyk_begin_transaction(handle);
    ASSERT_EQ(vyk_transaction_insert(txn, "t", u8("k"), 1, u8("v"), 1), 0);
    vyk_transaction_rollback(txn);
    EXPECT_EQ(get("t", "k"), Value(kNotFound));
    EXPECT_EQ(vyk_begin_transaction(nullptr), nullptr);
}

// Versions 2, 3, 4 and 1000 are given by the host. A snapshot returns the newest version whose
// timestamp is at or below the one asked for: 1 finds none, 3 finds v3, 999 finds v4 and 1000
// finds "far".
TEST_F(KvExportsTest, VersionsSnapshotsAndGarbageCollection) {
    for (uint64_t ts : {2, 3, 4}) {
        const std::string value = "v" + std::to_string(ts);
        ASSERT_EQ(vyk_insert_versioned(handle, "t", u8("k"), 1, u8(value), value.size(), ts), 0);
    }
    ASSERT_EQ(vyk_insert_versioned(handle, "t", u8("k"), 1, u8("far"), 3, 1000), 0);
    EXPECT_EQ(vyk_current_timestamp(handle), 1u) << "a host timestamp does not move the counter";
    EXPECT_EQ(snapshot("k", 1), Value(kNotFound));
    EXPECT_EQ(snapshot("k", 3), Value("v3"));
    EXPECT_EQ(snapshot("k", 999), Value("v4"));
    EXPECT_EQ(snapshot("k", 1000), Value("far"));
    EXPECT_EQ(snapshot("kk", 1000), Value(kNotFound));

    while (vyk_current_timestamp(handle) < 10) vyk_allocate_commit_ts(handle);
    size_t removed = 99;
    ASSERT_EQ(vyk_gc(handle, &removed), 0);
    EXPECT_EQ(removed, 2u) << "versions 2 and 3 are superseded below the watermark";
    EXPECT_EQ(snapshot("k", 3), Value(kNotFound));
    EXPECT_EQ(snapshot("k", 10), Value("v4"));

    // The delete leaves a deleted version at the current timestamp, so a snapshot there reads as
    // not found. GC with a NULL count pointer is refused with -1.
    ASSERT_EQ(remove("t", "k"), 0);
    EXPECT_EQ(snapshot("k", vyk_current_timestamp(handle)), Value(kNotFound)) << "the delete left a deleted version";
    EXPECT_EQ(vyk_gc(handle, nullptr), -1);
}

// Creating an index that already exists and dropping one that is absent both return -3. A bad
// column name gives -2 on create, but has_index reports it as plain 0.
TEST_F(KvExportsTest, IndexRegistry) {
    EXPECT_EQ(vyk_has_index(handle, "t", "c"), 0);
    EXPECT_EQ(vyk_create_index(handle, "t", "c"), 0);
    EXPECT_EQ(vyk_create_index(handle, "t", "c"), -3);
    EXPECT_EQ(vyk_has_index(handle, "t", "c"), 1);
    EXPECT_EQ(vyk_has_index(handle, "t", "d"), 0);
    EXPECT_EQ(vyk_drop_index(handle, "t", "c"), 0);
    EXPECT_EQ(vyk_drop_index(handle, "t", "c"), -3);
    EXPECT_EQ(vyk_has_index(handle, "t", "c"), 0);
    EXPECT_EQ(vyk_create_index(handle, "t", "\xff"), -2);
    EXPECT_EQ(vyk_has_index(handle, "t", "\xff"), 0);
}

}  // namespace
}  // namespace vyk
