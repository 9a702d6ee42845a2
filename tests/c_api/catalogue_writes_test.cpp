// Key-value writes into the catalogue tables through the C interface. The
// tables stay writable, but a row that the next open could not load as a
// record of its table is refused (-3) before anything is logged or changed,
// on every write road; versions, which no loader reads, are refused too. So
// whatever the host writes, the database opens again after a flush.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/scratch_dir.hpp"
#include "vyk.h"

namespace vyk::testing {
namespace {

constexpr int32_t kEngineError = -3;
constexpr int32_t kNotFound = -4;

struct Row {
    std::string key;
    std::string value;
};

// One valid record of each catalogue table.
struct Table {
    const char* name;
    Row record;
};

const Table kTables[] = {
    {"__meta__/schemas",
     {"t", R"({"table_name":"t","fields":[{"name":"a","data_type":"Int64","nullable":true}],"metadata":{}})"}},
    {"__meta__/indexes", {"i", R"({"index_name":"i","table_name":"t","column_name":"a"})"}},
    {"__meta__/triggers",
     {"tr", R"({"name":"tr","timing":"After","operation":"Insert","table":"t","for_each":"Row","body":[],"created_at":1})"}},
    {"__meta__/procedures", {"p", R"({"name":"p","parameters":[],"body":["SELECT 1"],"created_at":1})"}},
    {"__meta__/schedules",
     {"s", R"({"name":"s","cron_expr":"0 0 1 1 * *","sql_body":["SELECT 1"],"enabled":false,"created_at":1})"}},
};

// Rows that no catalogue table loads, and those that only some refuse.
std::vector<Row> refused_rows(const Table& table) {
    std::vector<Row> rows = {{"k", "not json"}, {"k", ""}, {"k", "{}"}, {"k", "\xff"}, {"k", table.record.value + " x"}};
    const std::string name = table.name;
    if (name == "__meta__/schemas") {
        // A column type that the schema conversion refuses.
        rows.push_back({"t", R"json({"table_name":"t","fields":[{"name":"a","data_type":"Timestamp(Microsecond, None)","nullable":true}]})json"});
    }
    // These three read their row keys as UTF-8 text.
    if (name == "__meta__/schemas" || name == "__meta__/indexes" || name == "__meta__/schedules") {
        rows.push_back({"\xff", table.record.value});
    }
    // A record of another catalogue table.
    rows.push_back({"k", name == "__meta__/indexes" ? kTables[0].record.value : kTables[1].record.value});
    return rows;
}

// Writes `row` into `table`.
using Write = std::function<int32_t(DatabaseHandle*, const Table& table, const Row& row)>;

struct Road {
    const char* name;
    Write write;
};

int32_t insert(DatabaseHandle* db, const Table& table, const Row& row) {
    return vyk_insert(db, table.name, u8(row.key), row.key.size(), u8(row.value), row.value.size());
}

int32_t insert_batch(DatabaseHandle* db, const Table& table, const Row& row) {
    // After the table's valid record: a refused batch writes neither.
    const uint8_t* keys[] = {u8(table.record.key), u8(row.key)};
    const size_t key_lens[] = {table.record.key.size(), row.key.size()};
    const uint8_t* values[] = {u8(table.record.value), u8(row.value)};
    const size_t value_lens[] = {table.record.value.size(), row.value.size()};
    return vyk_insert_batch(db, table.name, keys, key_lens, values, value_lens, 2);
}

int32_t commit(DatabaseHandle* db, const Table& table, const Row& row) {
    // After an insert into a plain table: a refused commit applies neither.
    Transaction* txn = vyk_begin_transaction(db);
    EXPECT_EQ(vyk_transaction_insert(txn, "plain", u8("k"), 1, u8("v"), 1), 0);
    EXPECT_EQ(vyk_transaction_insert(txn, table.name, u8(row.key), row.key.size(), u8(row.value), row.value.size()),
              0);
    return vyk_transaction_commit(txn);
}

const Road kRoads[] = {{"vyk_insert", insert}, {"vyk_insert_batch", insert_batch}, {"transaction", commit}};

// The value under `key`, or "<status N>".
std::string get(DatabaseHandle* db, const char* table, std::string_view key) {
    uint8_t* out = nullptr;
    size_t len = 0;
    const int32_t rc = vyk_get(db, table, u8(key), key.size(), &out, &len);
    if (rc != 0) return "<status " + std::to_string(rc) + ">";
    std::string value(reinterpret_cast<const char*>(out), len);
    vyk_free_value(out, len);
    return value;
}

size_t count(DatabaseHandle* db, const char* table) {
    size_t n = 0;
    EXPECT_EQ(vyk_count(db, table, &n), 0);
    return n;
}

class CatalogueWritesTest : public ScratchDirTest {
protected:
    void TearDown() override {
        vyk_close(db_);
        ScratchDirTest::TearDown();
    }

    // Flushes, closes and opens the database again.
    void flush_and_reopen() {
        ASSERT_EQ(vyk_flush(db_), 0);
        vyk_close(db_);
        db_ = vyk_open(path("db").c_str());
        ASSERT_NE(db_, nullptr) << "the database no longer opens";
    }

    DatabaseHandle* db_ = nullptr;
};

TEST_F(CatalogueWritesTest, RowsTheLoadersWouldRefuseAreRefusedOnEveryRoad) {
    db_ = vyk_open(path("db").c_str());
    ASSERT_NE(db_, nullptr);
    for (const Table& table : kTables) {
        for (const Row& row : refused_rows(table)) {
            for (const Road& road : kRoads) {
                SCOPED_TRACE(std::string(table.name) + " by " + road.name + ": " + row.key + " -> " + row.value);
                EXPECT_EQ(road.write(db_, table, row), kEngineError);
            }
        }
        // A version is never a record, whatever its payload.
        const Row& record = table.record;
        EXPECT_EQ(vyk_insert_versioned(db_, table.name, u8(record.key), record.key.size(), u8(record.value),
                                       record.value.size(), 7),
                  kEngineError)
            << table.name;
    }
    flush_and_reopen();
    for (const Table& table : kTables) EXPECT_EQ(count(db_, table.name), 0u) << table.name;
    EXPECT_EQ(count(db_, "plain"), 0u);

    // An in-memory database refuses them alike.
    DatabaseHandle* memory = vyk_open_in_memory();
    EXPECT_EQ(insert(memory, kTables[4], {"k", "not json"}), kEngineError);
    vyk_close(memory);
}

// The engine's record of unfinished drops takes no key-value write at all,
// however well formed: a record naming a host's table would remove that
// table at the next open. Nothing of a refused write is logged.
TEST_F(CatalogueWritesTest, TheRecordOfUnfinishedDropsTakesNoWrite) {
    db_ = vyk_open(path("db").c_str());
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(vyk_insert(db_, "h__shard_0", u8("k"), 1, u8("mine"), 4), 0);
    const Table drops = {"__meta__/dropped_tables", {"h", R"({"table_name":"h","storage_tables":["h__shard_0"]})"}};
    const std::string& key = drops.record.key;
    const std::string log_before = read(path("db/wal.log"));
    for (const Road& road : kRoads) EXPECT_EQ(road.write(db_, drops, drops.record), kEngineError) << road.name;
    EXPECT_EQ(vyk_insert_versioned(db_, drops.name, u8(key), key.size(), u8("v"), 1, 7), kEngineError);
    EXPECT_EQ(vyk_delete(db_, drops.name, u8(key), key.size()), kEngineError);
    Transaction* txn = vyk_begin_transaction(db_);
    ASSERT_EQ(vyk_transaction_insert(txn, "plain", u8("k"), 1, u8("v"), 1), 0);
    ASSERT_EQ(vyk_transaction_delete(txn, drops.name, u8(key), key.size()), 0);
    EXPECT_EQ(vyk_transaction_commit(txn), kEngineError);
    EXPECT_EQ(read(path("db/wal.log")), log_before);
    flush_and_reopen();
    EXPECT_EQ(get(db_, "h__shard_0", "k"), "mine");
    EXPECT_EQ(count(db_, "plain"), 0u);
}

// The catalogue stays writable: valid records go in by every road, load at
// the next open, and go out by either delete road without leaving a deleted
// version behind for the loaders to trip on.
TEST_F(CatalogueWritesTest, ValidRecordsAreWrittenAndDeleted) {
    db_ = vyk_open(path("db").c_str());
    ASSERT_NE(db_, nullptr);
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        for (const Table& table : kTables) ASSERT_EQ(road.write(db_, table, table.record), 0) << table.name;
        flush_and_reopen();
        for (const Table& table : kTables) EXPECT_EQ(get(db_, table.name, table.record.key), table.record.value);
        EXPECT_EQ(vyk_table_exists(db_, "t"), 1);

        Transaction* txn = vyk_begin_transaction(db_);
        for (size_t i = 0; i < std::size(kTables); ++i) {
            const Table& table = kTables[i];
            const std::string& key = table.record.key;
            if (i % 2 == 0) {
                ASSERT_EQ(vyk_delete(db_, table.name, u8(key), key.size()), 0);
            } else {
                ASSERT_EQ(vyk_transaction_delete(txn, table.name, u8(key), key.size()), 0);
            }
        }
        ASSERT_EQ(vyk_transaction_commit(txn), 0);
        flush_and_reopen();
        for (const Table& table : kTables) {
            EXPECT_EQ(get(db_, table.name, table.record.key), "<status " + std::to_string(kNotFound) + ">");
            EXPECT_EQ(count(db_, table.name), 0u) << table.name;
        }
        EXPECT_EQ(vyk_table_exists(db_, "t"), 0);
    }
}

}  // namespace
}  // namespace vyk::testing
