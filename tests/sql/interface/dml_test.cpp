// INSERT, UPDATE and DELETE: their counts, what they store and where, and
// what later queries see.
#include <gtest/gtest.h>

#include <algorithm>

#include "columnar/ipc/reader.hpp"
#include "engine/crud.hpp"
#include "engine/flush.hpp"
#include "engine/metrics.hpp"
#include "engine/scan.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "sharding/node_ring.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "util/hashing.hpp"

namespace vyk::testing {
namespace {

// A small integer literal is an Int32: its key is 4 bytes little-endian.
std::string int32_key(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

struct People : SqlDb {
    People() {
        run("CREATE TABLE people (id INT, name TEXT, age INT, score DOUBLE)");
        run("INSERT INTO people VALUES (1, 'ann', 30, 1.5), (2, 'bob', 40, 2.5), (3, 'cy', NULL, 3.5)");
    }
};

TEST(SqlInsert, StoresEachRowAsAnIpcStreamInItsShard) {
    People db;
    const std::string key = int32_key(2);
    const uint64_t shard = *ring_lookup(db.db->node_ring_2->ring, fnv1a_64(key));
    auto rows = scan_table(*db.db, "people__shard_" + std::to_string(shard));
    ASSERT_TRUE(rows);
    auto stored = std::find_if(rows->begin(), rows->end(), [&](const KvPair& p) { return p.key == key; });
    ASSERT_NE(stored, rows->end());
    auto batches = columnar::ipc::read_stream_bytes(stored->value);
    ASSERT_TRUE(batches) << batches.error().display();
    ASSERT_EQ(batches->size(), 1u);
    EXPECT_EQ(rows_of(*batches), (Rows{{"2", "bob", "40", "2.5"}}));
    EXPECT_EQ((*batches)[0]->schema()->field(1)->name(), "name");
    // Nothing is stored under the table's own name.
    EXPECT_TRUE(scan_table(*db.db, "people")->empty());
}

TEST(SqlInsert, ColumnListPutsValuesInTheirColumns) {
    People db;
    EXPECT_EQ(db.count("INSERT INTO people (score, id) VALUES (9.5, 7)"), 1);
    EXPECT_EQ(db.query("SELECT id, name, age, score FROM people WHERE id = 7"), (Rows{{"7", "NULL", "NULL", "9.5"}}));
    EXPECT_TRUE(db.error("INSERT INTO people (id, nope) VALUES (8, 1)").is<err::Schema>());
}

TEST(SqlInsert, AFailingRowEndsTheStatementAndEarlierRowsStay) {
    People db;
    const EngineError error = db.error("INSERT INTO people VALUES (4, 'dee', 20, 1.0), (5, 'eve', 'old', 1.0)");
    EXPECT_EQ(error.display(), "not implemented: Type mismatch: field Int64 vs scalar Utf8(\"old\")");
    EXPECT_TRUE(db.error("INSERT INTO people VALUES (6, 'fay')").is<err::Storage>());
    EXPECT_TRUE(db.error("INSERT INTO people VALUES (NULL, 'x', 1, 1.0)").is<err::NotImplemented>());
    EXPECT_EQ(sorted(db.query("SELECT id FROM people")), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
}

TEST(SqlInsert, SameFirstValueReplacesTheRow) {
    People db;
    EXPECT_EQ(db.count("INSERT INTO people VALUES (1, 'ann2', 31, 0.5)"), 1);
    EXPECT_EQ(db.query("SELECT name FROM people WHERE id = 1"), (Rows{{"ann2"}}));
    EXPECT_EQ(db.count("INSERT INTO people VALUES ()"), 0);
}

// A statement of many rows against the same rows inserted one statement
// each: every shard holds the same bytes under the same keys, before and
// after a flush, and a file database holds them again after a reopen.
class SqlBulkInsert : public ScratchDirTest {
protected:
    static constexpr std::string_view kCreate = "CREATE TABLE t (id INT, name TEXT, score DOUBLE, flag BOOLEAN)";
    // Enough rows for every shard and for the statement to write its shards
    // side by side.
    static constexpr int kRows = 1500;

    // Row i: NULLs, empty and quoted strings among the values; the last row
    // has an Int64 key and the one before it replaces row 7.
    static std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int i = 0; i < kRows; ++i) {
            const std::string name = i % 7 == 0 ? "''" : i % 11 == 0 ? "NULL" : "'o''" + std::to_string(i) + "'";
            const std::string score = i % 5 == 0 ? "NULL" : std::to_string(i) + ".25";
            out.push_back("(" + std::to_string(i) + ", " + name + ", " + score + ", " + (i % 3 ? "TRUE" : "FALSE") + ")");
        }
        out.push_back("(7, 'seven again', 0.5, NULL)");
        out.push_back("(5000000000, 'wide', 1.0, TRUE)");
        return out;
    }

    static std::string insert_of(const std::vector<std::string>& values) {
        std::string sql = "INSERT INTO t VALUES ";
        for (size_t i = 0; i < values.size(); ++i) sql += (i ? ", " : "") + values[i];
        return sql;
    }

    // Each storage table of t with its pairs.
    static std::vector<std::pair<std::string, KvPairs>> shards(const SqlDb& db) {
        std::vector<std::pair<std::string, KvPairs>> out;
        for (const std::string& name : sql::storage_table_names(*db.db, "t")) {
            auto pairs = scan_table(*db.db, name);
            EXPECT_TRUE(pairs) << pairs.error().display();
            out.emplace_back(name, pairs.value_or(KvPairs{}));
        }
        return out;
    }
};

TEST_F(SqlBulkInsert, StoresWhatSingleRowStatementsStore) {
    SqlDb single;
    single.run(kCreate);
    for (const std::string& row : rows()) EXPECT_EQ(single.count(insert_of({row})), 1);
    const auto expected = shards(single);
    ASSERT_EQ(expected.size(), 4u);
    for (const auto& [name, pairs] : expected) EXPECT_FALSE(pairs.empty()) << name;

    SqlDb bulk;
    bulk.run(kCreate);
    EXPECT_EQ(bulk.count(insert_of(rows())), kRows + 2);
    EXPECT_EQ(shards(bulk), expected);
    EXPECT_EQ(bulk.db->metrics->value(Counter::insert_count), single.db->metrics->value(Counter::insert_count));
    EXPECT_EQ(bulk.query("SELECT name, score, flag FROM t WHERE id = 7"), (Rows{{"seven again", "0.5", "NULL"}}));
    EXPECT_EQ(bulk.query("SELECT COUNT(*) FROM t"), (Rows{{std::to_string(kRows + 1)}}));
    ASSERT_TRUE(flush_table(*bulk.db));
    EXPECT_EQ(shards(bulk), expected);

    SqlDb file(path("db"));
    file.run(kCreate);
    EXPECT_EQ(file.count(insert_of(rows())), kRows + 2);
    file.reopen();
    EXPECT_EQ(shards(file), expected);
}

// A failing row in a large statement: the rows before it are written, as
// single statements would have written them, and none after it.
TEST_F(SqlBulkInsert, AFailingRowKeepsTheRowsBeforeIt) {
    std::vector<std::string> values = rows();
    const std::vector<std::string> before(values.begin(), values.begin() + 1200);
    SqlDb single;
    single.run(kCreate);
    for (const std::string& row : before) single.run(insert_of({row}));

    values.insert(values.begin() + 1200, "(9, 'bad', 'not a number', TRUE)");
    SqlDb bulk;
    bulk.run(kCreate);
    EXPECT_EQ(bulk.error(insert_of(values)).display(), "not implemented: Type mismatch: field Float64 vs scalar Utf8(\"not a number\")");
    EXPECT_EQ(shards(bulk), shards(single));
    EXPECT_EQ(bulk.query("SELECT COUNT(*) FROM t"), (Rows{{"1200"}}));
}

TEST(SqlUpdate, RewritesMatchingRowsKeepingTheOtherColumns) {
    People db;
    EXPECT_EQ(db.count("UPDATE people SET age = 41, name = 'bobby' WHERE score > 2 AND score < 3"), 1);
    EXPECT_EQ(sorted(db.query("SELECT id, name, age, score FROM people")),
              (Rows{{"1", "ann", "30", "1.5"}, {"2", "bobby", "41", "2.5"}, {"3", "cy", "NULL", "3.5"}}));
    // A NULL predicate is no match.
    EXPECT_EQ(db.count("UPDATE people SET name = 'old' WHERE age > 35"), 1);
    // Each rewritten row is stored as an insert is, and counted as one.
    const uint64_t inserts = db.db->metrics->value(Counter::insert_count);
    EXPECT_EQ(db.count("UPDATE people SET score = 0.0"), 3);
    EXPECT_EQ(db.db->metrics->value(Counter::insert_count), inserts + 3);
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM people WHERE score = 0.0"), (Rows{{"3"}}));
    EXPECT_TRUE(db.error("UPDATE people SET nope = 1").is<err::Schema>());
    EXPECT_TRUE(db.error("UPDATE people SET age = 'x'").is<err::NotImplemented>());
}

TEST(SqlDelete, RemovesMatchingRows) {
    People db;
    EXPECT_EQ(db.count("DELETE FROM people WHERE age < 35"), 1);
    EXPECT_EQ(db.db->metrics->value(Counter::delete_count), 1u);
    EXPECT_EQ(sorted(db.query("SELECT id FROM people")), (Rows{{"2"}, {"3"}}));
    EXPECT_EQ(db.count("DELETE FROM people"), 2);
    EXPECT_TRUE(db.run("SELECT id FROM people").empty());
    EXPECT_EQ(db.count("DELETE FROM people"), 0);
    EXPECT_TRUE(db.error("DELETE FROM missing").is<err::TableNotFound>());
}

TEST(SqlDelete, AndUpdateOfATableThatIsNotThereSayNotFound) {
    People db;
    db.run("CREATE VIEW adults AS SELECT id, age FROM people WHERE age > 18");
    for (const char* statement : {"DELETE FROM missing WHERE id = 1", "UPDATE missing SET age = 1 WHERE id = 1",
                                  "UPDATE missing SET age = 1", "DELETE FROM adults WHERE id = 1",
                                  "UPDATE adults SET age = 1 WHERE id = 1"}) {
        const EngineError error = db.error(statement);
        EXPECT_TRUE(error.is<err::TableNotFound>()) << statement << ": " << error.display();
    }
}

TEST(SqlDelete, AfterAFlushTheRowsStillGo) {
    People db;
    ASSERT_TRUE(flush_table(*db.db));
    db.query("SELECT id FROM people");  // caches the flushed rows
    EXPECT_EQ(db.count("DELETE FROM people WHERE id = 2"), 1);
    EXPECT_EQ(db.count("UPDATE people SET age = 5 WHERE id = 3"), 1);
    EXPECT_EQ(sorted(db.query("SELECT id, age FROM people")), (Rows{{"1", "30"}, {"3", "5"}}));
}

// A row put into a storage table by the key-value road, under a key other
// than the one INSERT gives its first column: UPDATE and DELETE still find
// it by the key it is stored under.
TEST(SqlDelete, FindsRowsStoredUnderAnotherKey) {
    People db;
    const std::string key = int32_key(2);
    const std::string shard = "people__shard_" + std::to_string(*ring_lookup(db.db->node_ring_2->ring, fnv1a_64(key)));
    auto rows = scan_table(*db.db, shard);
    ASSERT_TRUE(rows);
    auto stored = std::find_if(rows->begin(), rows->end(), [&](const KvPair& p) { return p.key == key; });
    ASSERT_NE(stored, rows->end());
    const int64_t wide = 2;
    ASSERT_TRUE(insert_row(*db.db, shard, std::string(reinterpret_cast<const char*>(&wide), sizeof wide), stored->value));
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM people WHERE id = 2"), (Rows{{"2"}}));
    EXPECT_EQ(db.count("UPDATE people SET age = 7 WHERE id = 2"), 2);
    EXPECT_EQ(db.query("SELECT age FROM people WHERE id = 2"), (Rows{{"7"}, {"7"}}));
    EXPECT_EQ(db.count("DELETE FROM people WHERE id = 2"), 2);
    EXPECT_EQ(sorted(db.query("SELECT id FROM people")), (Rows{{"1"}, {"3"}}));
}

// Rows stored under keys other than the ones their first columns give, each
// matched by a statement whose rebuilt key belongs to another, unmatched
// row: UPDATE and DELETE change the matched row under the key it is stored
// under and leave the other alone.
struct MisplacedRow {
    const char* name;
    const char* create;
    const char* insert;
    void (*misplace)(SqlDb&);
    const char* statement;
    Rows rows;  // SELECT * afterwards, in any order
};

// The storage table of t that holds the key.
std::string shard_of(const SqlDb& db, const std::string& key) {
    return "t__shard_" + std::to_string(*ring_lookup(db.db->node_ring_2->ring, fnv1a_64(key)));
}

// Row 2 is changed, and its old value stored again under key 9 beside it:
// that copy reads (2, 'bob'), while key 2, which its first column gives,
// holds (2, 'robert').
void copy_under_another_key(SqlDb& db) {
    const std::string key = int32_key(2);
    const std::string shard = shard_of(db, key);
    const std::optional<ByteSlice> old = engine_get(*db.db, shard, key).value();
    ASSERT_TRUE(old);
    const std::string value(old->bytes);
    db.run("UPDATE t SET name = 'robert' WHERE id = 2");
    ASSERT_TRUE(insert_row(*db.db, shard, int32_key(9), value));
}

// The table's first column gone, as ALTER TABLE once allowed: rows (1, 4,
// 10) and (4, 99, 20) read as (4, 10) and (99, 20) under keys 1 and 4. The
// schema numbers no columns, so the rows' columns are matched by name.
void lose_the_key_column(SqlDb& db) {
    db.db->table_schemas->write([](TextMap<columnar::SchemaRef>& schemas) {
        const columnar::SchemaRef& old = schemas.at("t");
        schemas["t"] = columnar::make_schema({old->fields().begin() + 1, old->fields().end()});
    });
    for (const std::string& shard : sql::storage_table_names(*db.db, "t")) db.db->columnar_cache->note_write(shard);
}

constexpr const char* kPeople = "CREATE TABLE t (id INT, name TEXT, age INT)";
constexpr const char* kAnnAndBob = "INSERT INTO t VALUES (1, 'ann', 30), (2, 'bob', 40)";
constexpr const char* kNumbers = "CREATE TABLE t (id INT, u INT, v INT)";
constexpr const char* kTwoRows = "INSERT INTO t VALUES (1, 4, 10), (4, 99, 20)";

const MisplacedRow kMisplacedRows[] = {
    {"DeleteOfACopy", kPeople, kAnnAndBob, copy_under_another_key, "DELETE FROM t WHERE name = 'bob'",
     {{"1", "ann", "30"}, {"2", "robert", "40"}}},
    {"UpdateOfACopy", kPeople, kAnnAndBob, copy_under_another_key, "UPDATE t SET age = 7 WHERE name = 'bob'",
     {{"1", "ann", "30"}, {"2", "robert", "40"}, {"2", "bob", "7"}}},
    {"DeleteWithoutTheKeyColumn", kNumbers, kTwoRows, lose_the_key_column, "DELETE FROM t WHERE v = 10",
     {{"99", "20"}}},
    {"UpdateWithoutTheKeyColumn", kNumbers, kTwoRows, lose_the_key_column, "UPDATE t SET v = 11 WHERE v = 10",
     {{"4", "11"}, {"99", "20"}}},
};

class SqlMisplacedRow : public ::testing::TestWithParam<MisplacedRow> {};

TEST_P(SqlMisplacedRow, ChangesTheRowItMatched) {
    const MisplacedRow& c = GetParam();
    SqlDb db;
    db.run(c.create);
    db.run(c.insert);
    c.misplace(db);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(db.count(c.statement), 1);
    EXPECT_EQ(sorted(db.query("SELECT * FROM t")), sorted(c.rows));
}

INSTANTIATE_TEST_SUITE_P(Cases, SqlMisplacedRow, ::testing::ValuesIn(kMisplacedRows),
                         [](const ::testing::TestParamInfo<MisplacedRow>& info) { return info.param.name; });

}  // namespace
}  // namespace vyk::testing
