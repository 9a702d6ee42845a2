// Sequences of statements and what each answers: the rows of a query or of
// a statement's count, or an error naming what it refused. The sequences of
// names run in memory and on files, where steps may also reopen the
// database, or write, read and drop indexes as a host's calls do.
#include <gtest/gtest.h>

#include <tuple>

#include "engine/crud.hpp"
#include "engine/ddl_api.hpp"
#include "engine/delete.hpp"
#include "engine/versions.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace vyk::testing {
namespace {

// What a step does besides running its SQL.
enum class Act {
    Sql,
    Reopen,      // closes and opens a file-based database; nothing in memory
    HostWrite,   // writes kHostKey = the step's value into the table named by `sql`
    HostDelete,  // deletes kHostKey from that table
    HostHolds,   // checks that the table still holds the step's value under kHostKey
    HostWriteVersion,  // writes kHostValue as the version of kHostKey at kHostVersion
    HostHoldsVersion,  // checks that a read at kHostVersion still answers it
    HostDropIndex,     // vyk_drop_index of the "table.column" that `sql` names
};

struct Step {
    std::string sql;
    std::optional<Rows> rows;  // in any order; unchecked when absent
    std::string error = {};    // the statement fails with a message holding this
    Act act = Act::Sql;
    std::string value = {};    // what HostWrite writes and HostHolds expects
};

constexpr std::string_view kHostKey = "host key";
constexpr std::string_view kHostValue = "host value";
constexpr uint64_t kHostVersion = 5;

Step reopen() { return {"", {}, {}, Act::Reopen}; }
Step host(Act act, std::string table, std::string_view value = kHostValue) {
    return {std::move(table), {}, {}, act, std::string(value)};
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// One INSERT of rows (1, 0) to (n, 0) into t: with 40 rows every shard
// holds some.
std::string insert_rows(int n) {
    std::string sql = "INSERT INTO t VALUES ";
    for (int i = 1; i <= n; ++i) sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 0)";
    return sql;
}

Rows counted(int n) { return Rows{{std::to_string(n)}}; }

const Sequence kSequences[] = {
    {"ClockOnFewRowsWithEmptyShards",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {insert_rows(2), counted(2)},
      {"SELECT id, now() - now(), current_date - current_time FROM t", Rows{{"1", "0", "0"}, {"2", "0", "0"}}},
      {"UPDATE t SET v = 7 WHERE current_time > 0", counted(2)},
      {"DELETE FROM t WHERE now() > 0", counted(2)},
      {"SELECT id FROM t", Rows{}}}},
    {"ClockOnEveryRowOfEveryShard",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {insert_rows(40), counted(40)},
      {"UPDATE t SET v = 1 WHERE now() > 0", counted(40)},
      {"SELECT COUNT(*) FROM t WHERE v = 1 AND current_date = now()", counted(40)},
      {"DELETE FROM t WHERE CURRENT_DATE > 0 AND id > 10", counted(30)},
      {"SELECT COUNT(*) FROM t", counted(10)}}},
    {"UpdateOfTheKeyIsRefused",
     {{"CREATE TABLE k (id INT, v TEXT)", {}},
      {"INSERT INTO k VALUES (1, 'a')", counted(1)},
      {"UPDATE k SET id = 5", {}, "Column 'id' is the key of table 'k'"},
      {"UPDATE k SET v = 'b', ID = 5 WHERE id = 1", {}, "Column 'id' is the key"},
      {"SELECT id, v FROM k", Rows{{"1", "a"}}}}},
    // Rows are stored under their first column's value: a table without it
    // would give new rows keys that older rows hold.
    {"DroppingTheKeyColumnIsRefused",
     {{"CREATE TABLE k (id INT, u INT, v INT)", {}},
      {"INSERT INTO k VALUES (1, 4, 10), (4, 99, 20)", counted(2)},
      {"ALTER TABLE k DROP COLUMN id", {}, "Column 'id' is the key of table 'k' and cannot be dropped"},
      {"ALTER TABLE k DROP COLUMN ID", {}, "Column 'id' is the key"},
      {"ALTER TABLE k DROP COLUMN IF EXISTS id", {}, "Column 'id' is the key"},
      {"ALTER TABLE k RENAME COLUMN id TO key_id", {}},
      {"ALTER TABLE k DROP COLUMN key_id", {}, "Column 'key_id' is the key"},
      {"ALTER TABLE k DROP COLUMN u", {}},
      {"INSERT INTO k VALUES (4, 40)", counted(1)},
      {"SELECT * FROM k", Rows{{"1", "10"}, {"4", "40"}}}}},
    {"InsertIntoATableWithoutSchemaIsRefused",
     {{"INSERT INTO nowhere VALUES (1, 'x')", {}, "nowhere"},
      {"SELECT * FROM nowhere", {}, "nowhere"},
      {"CREATE TABLE nowhere (id INT, v TEXT)", {}},
      {"SELECT * FROM nowhere", Rows{}}}},
    // A storage-table marker anywhere in a name would let one table's
    // storage tables be taken for another's.
    {"NamesHoldingAStorageTableMarkerAreRefused",
     {{"CREATE TABLE x__shard_9 (a INT)", {}, "Table name 'x__shard_9' holds '__shard_'"},
      {"CREATE TABLE x__p_part_2 (a INT)", {}, "x__p_part_2"},
      {"CREATE TABLE a__shard_b (k INT)", {}, "a__shard_b"},
      {"CREATE TABLE __shard_ (k INT)", {}, "__shard_"},
      {"CREATE TABLE p__p_part_x_y (k INT)", {}, "p__p_part_x_y"},
      {"CREATE TABLE IF NOT EXISTS a__shard_b (k INT)", {}, "a__shard_b"},
      {"CREATE TABLE a (k INT, s TEXT)", {}},
      {"INSERT INTO a VALUES (1, 'one')", counted(1)},
      {"SELECT * FROM a__shard_b", {}, "a__shard_b"},
      {"CREATE TABLE a_shard_1 (k INT)", {}},
      {"SELECT * FROM a", Rows{{"1", "one"}}}}},
    {"AddColumnIfNotExists",
     {{"CREATE TABLE t (id INT, b INT)", {}},
      {"INSERT INTO t VALUES (1, 2)", counted(1)},
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS b INT", {}},
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS B TEXT", {}},
      {"ALTER TABLE t ADD COLUMN b INT", {}, "Column 'b' already exists in table 't'"},
      {"ALTER TABLE t RENAME COLUMN id TO b", {}, "already exists"},
      {"SELECT * FROM t", Rows{{"1", "2"}}},
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS c INT", {}},
      {"ALTER TABLE t DROP COLUMN IF EXISTS nope", {}},
      {"SELECT * FROM t", Rows{{"1", "2", "NULL"}}}}},
    {"MixedCaseNamesResolveAsInSelect",
     {{"CREATE TABLE Mixed (Id INT, Val TEXT)", {}},
      {"INSERT INTO mixed VALUES (1, 'a'), (2, 'b'), (3, 'c')", counted(3)},
      {"UPDATE mixed SET Val = 'x'", counted(3)},
      {"UPDATE mixed SET Val = 'y' WHERE Id = 2", counted(1)},
      {"UPDATE MIXED SET val = 'z' WHERE id = 3", counted(1)},
      {"DELETE FROM MIXED WHERE Id = 1", counted(1)},
      {"SELECT Id, Val FROM Mixed", Rows{{"2", "y"}, {"3", "z"}}}}},
    // A name is used as written when a table has it, else it means the one
    // table equal to it but for case; two such tables refuse it everywhere.
    {"TableNamesThatDifferOnlyInCase",
     {{"CREATE TABLE Ab (id INT, v TEXT)", {}},
      {"CREATE TABLE ab (id INT, v TEXT)", {}},
      {"INSERT INTO Ab VALUES (1, 'upper'), (2, 'upper')", counted(2)},
      {"INSERT INTO ab VALUES (1, 'lower')", counted(1)},
      {"SELECT v FROM Ab", Rows{{"upper"}, {"upper"}}},
      {"SELECT v FROM ab", Rows{{"lower"}}},
      {"SELECT x.v, y.v FROM Ab AS x JOIN ab AS y ON x.id = y.id", Rows{{"upper", "lower"}}},
      {"SELECT v FROM AB", {}, "Table name 'AB' is ambiguous: it matches 'Ab' and 'ab'"},
      {"SELECT x.v FROM ab AS x JOIN aB AS y ON x.id = y.id", {}, "Table name 'aB' is ambiguous"},
      {"INSERT INTO AB VALUES (3, 'new')", {}, "ambiguous"},
      {"UPDATE AB SET v = 'new'", {}, "ambiguous"},
      {"UPDATE AB SET v = 'new' WHERE id = 1", {}, "ambiguous"},
      {"DELETE FROM AB", {}, "ambiguous"},
      {"DROP TABLE AB", {}, "ambiguous"},
      {"DROP TABLE IF EXISTS AB", {}, "ambiguous"},
      {"UPDATE ab SET v = 'changed'", counted(1)},
      {"SELECT v FROM Ab", Rows{{"upper"}, {"upper"}}},
      {"DROP TABLE ab", {}},
      {"SELECT v FROM AB WHERE id = 1", Rows{{"upper"}}},
      {"DELETE FROM aB WHERE id = 2", counted(1)},
      {"DROP TABLE AB", {}},
      {"SELECT v FROM Ab", {}, "Ab"}}},
    // A name that is exactly a view's is the view for every statement, one
    // that is exactly a table's the table; those that cannot act on a view
    // refuse it as a missing table. Otherwise a name means the one view or
    // table equal to it but for case.
    {"AViewBesideATableWhoseNameDiffersInCase",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {"INSERT INTO t VALUES (1, 10), (2, 20)", counted(2)},
      {"CREATE TABLE V (id INT, v INT)", {}},
      {"INSERT INTO V VALUES (1, 70)", counted(1)},
      {"CREATE VIEW v AS SELECT id, v FROM t", {}},
      {"SELECT * FROM v", Rows{{"1", "10"}, {"2", "20"}}},
      {"SELECT * FROM V", Rows{{"1", "70"}}},
      {"SELECT x.v, y.v FROM v AS x JOIN V AS y ON x.id = y.id", Rows{{"10", "70"}}},
      {"UPDATE v SET v = 0", {}, "table 'v' not found"},
      {"UPDATE v SET v = 0 WHERE id = 1", {}, "table 'v' not found"},
      {"DELETE FROM v", {}, "table 'v' not found"},
      {"INSERT INTO v VALUES (8, 80)", {}, "table 'v' not found"},
      {"ALTER TABLE v ADD COLUMN w INT", {}, "Table 'v' not found"},
      {"CREATE INDEX iv ON v (v)", {}, "Table 'v' does not exist"},
      {"DROP TABLE v", {}, "table 'v' not found"},
      {"DROP TABLE IF EXISTS v", {}},
      {"SELECT * FROM V", Rows{{"1", "70"}}},
      {"UPDATE V SET v = 71", counted(1)},
      {"DROP VIEW v", {}},
      {"UPDATE v SET v = 72 WHERE id = 1", counted(1)},
      {"SELECT * FROM v", Rows{{"1", "72"}}},
      {"CREATE VIEW Vw AS SELECT id FROM t", {}},
      {"CREATE TABLE vw (id INT)", {}},
      {"SELECT * FROM Vw", Rows{{"1"}, {"2"}}},
      {"INSERT INTO vw VALUES (5)", counted(1)},
      {"SELECT * FROM vw", Rows{{"5"}}},
      {"SELECT * FROM VW", {}, "Table name 'VW' is ambiguous: it matches 'Vw' and 'vw'"},
      {"DELETE FROM VW", {}, "ambiguous"},
      {"DROP TABLE vw", {}},
      {"SELECT * FROM VW", Rows{{"1"}, {"2"}}},
      {"DELETE FROM VW", {}, "table 'VW' not found"}}},
    // ALTER TABLE and CREATE and DROP INDEX find their table as the other
    // statements do; a table's indexes go with it.
    {"SchemaStatementsResolveTheirTable",
     {{"CREATE TABLE Mixed (Id INT, Val INT)", {}},
      {"ALTER TABLE mixed ADD COLUMN Extra INT", {}},
      {"CREATE INDEX iv ON MIXED (Val)", {}},
      {"CREATE INDEX iv2 ON Mixed (Val)", {}, "index already exists on table 'Mixed', column 'Val'"},
      {"INSERT INTO Mixed VALUES (1, 2, 3)", counted(1)},
      {"SELECT * FROM MIXED", Rows{{"1", "2", "3"}}},
      {"DROP INDEX mIxEd.iv", {}},
      {"CREATE INDEX iv ON mixed (Val)", {}},
      {"CREATE TABLE mixed (id INT)", {}},
      {"ALTER TABLE MIXED ADD COLUMN x INT", {}, "ambiguous"},
      {"CREATE INDEX ix ON MIXED (id)", {}, "ambiguous"},
      {"DROP INDEX MIXED.iv", {}, "ambiguous"}}},
    {"ADroppedTablesIndexesGoWithIt",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {"CREATE INDEX iv ON t (v)", {}},
      {"DROP TABLE t", {}},
      {"DROP INDEX t.iv", {}, "index not found on table 't', column 'iv'"},
      {"CREATE TABLE t (id INT, v INT)", {}},
      {"CREATE INDEX iv2 ON t (v)", {}},
      {"DROP INDEX iv", {}, "index not found"},
      {"DROP INDEX iv2", {}}}},
    {"QuotedColumnNames",
     {{"CREATE TABLE q (id INT, \"Odd Name\" INT, \"select\" TEXT)", {}},
      {"INSERT INTO q (id, \"Odd Name\", \"select\") VALUES (1, 5, 's'), (2, 6, 't')", counted(2)},
      {"UPDATE q SET \"Odd Name\" = 50 WHERE \"Odd Name\" = 5", counted(1)},
      {"SELECT id, \"Odd Name\", \"select\" FROM q WHERE \"Odd Name\" > 5", Rows{{"1", "50", "s"}, {"2", "6", "t"}}},
      {"ALTER TABLE q RENAME COLUMN \"Odd Name\" TO \"Even Name\"", {}},
      {"DELETE FROM q WHERE \"Even Name\" = 6", counted(1)},
      {"SELECT * FROM q", Rows{{"1", "50", "s"}}}}},
    // UPDATE and DELETE rebuild each matching row's key from its key column;
    // an UPDATE under a wrong key would add a row, which COUNT(*) shows.
    {"KeysOfEachTypeAreFoundByUpdateAndDelete",
     {{"CREATE TABLE ki (id INT, v TEXT)", {}},
      {"INSERT INTO ki VALUES (1, 'a'), (3000000000, 'b'), (2147483647, 'c'), (2147483648, 'd')", counted(4)},
      {"UPDATE ki SET v = 'x' WHERE id > 2000000000", counted(3)},
      {"DELETE FROM ki WHERE id = 2147483648", counted(1)},
      {"SELECT id, v FROM ki", Rows{{"1", "a"}, {"2147483647", "x"}, {"3000000000", "x"}}},
      {"CREATE TABLE kd (id DOUBLE, v INT)", {}},
      {"INSERT INTO kd VALUES (1.5, 1), (2.25, 2), (0.0, 3)", counted(3)},
      {"UPDATE kd SET v = 9 WHERE id > 2.0", counted(1)},
      {"DELETE FROM kd WHERE id < 1.0", counted(1)},
      {"SELECT id, v FROM kd", Rows{{"1.5", "1"}, {"2.25", "9"}}},
      {"CREATE TABLE ks (id TEXT, v INT)", {}},
      {"INSERT INTO ks VALUES ('a', 1), ('b', 2), ('long key of text', 3)", counted(3)},
      {"UPDATE ks SET v = 0 WHERE v > 1", counted(2)},
      {"DELETE FROM ks WHERE id = 'b'", counted(1)},
      {"SELECT id, v FROM ks", Rows{{"a", "1"}, {"long key of text", "0"}}},
      {"CREATE TABLE kb (id BOOLEAN, v INT)", {}},
      {"INSERT INTO kb VALUES (true, 1), (false, 2)", counted(2)},
      {"UPDATE kb SET v = 5 WHERE v = 1", counted(1)},
      {"DELETE FROM kb WHERE v = 2", counted(1)},
      {"SELECT id, v FROM kb", Rows{{"true", "5"}}}}},
    // Each statement finds the rows the one before left: the second and
    // later ones meet a stale cache entry, which they bring current.
    {"StatementsInARowSeeEachOthersWrites",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {insert_rows(40), counted(40)},
      {"UPDATE t SET v = 1 WHERE id <= 20", counted(20)},
      {"DELETE FROM t WHERE v = 0 AND id > 30", counted(10)},
      {"UPDATE t SET v = 2 WHERE v = 1 AND id > 10", counted(10)},
      {"DELETE FROM t WHERE v = 1", counted(10)},
      {"SELECT v, COUNT(*) FROM t GROUP BY v", Rows{{"0", "10"}, {"2", "10"}}}}},
};

void run_host_step(SqlDb& db, const Step& step) {
    switch (step.act) {
    case Act::Reopen:
        if (!db.dir.empty()) db.reopen();
        return;
    case Act::HostWrite: {
        const Status written = insert_row(*db.db, step.sql, kHostKey, step.value);
        ASSERT_TRUE(written) << step.sql << ": " << written.error().display();
        return;
    }
    case Act::HostDelete: {
        const Result<bool> deleted = delete_key(*db.db, step.sql, kHostKey);
        ASSERT_TRUE(deleted && *deleted) << step.sql;
        return;
    }
    case Act::HostHolds: {
        const Result<std::optional<ByteSlice>> value = engine_get(*db.db, step.sql, kHostKey);
        ASSERT_TRUE(value && *value) << step.sql;
        EXPECT_EQ((*value)->bytes, step.value) << step.sql;
        return;
    }
    case Act::HostWriteVersion: {
        const Status written = insert_versioned(*db.db, step.sql, kHostKey, kHostValue, kHostVersion);
        ASSERT_TRUE(written) << step.sql << ": " << written.error().display();
        return;
    }
    case Act::HostHoldsVersion: {
        const Result<VersionRead> read = get_snapshot(*db.db, step.sql, kHostKey, kHostVersion);
        ASSERT_TRUE(read) << step.sql << ": " << read.error().display();
        ASSERT_EQ(read->kind, VersionRead::Kind::Value) << step.sql;
        EXPECT_EQ(read->value.bytes, kHostValue) << step.sql;
        return;
    }
    case Act::HostDropIndex: {
        const size_t dot = step.sql.find('.');
        const Status dropped = drop_index(*db.db, step.sql.substr(0, dot), step.sql.substr(dot + 1));
        ASSERT_TRUE(dropped) << step.sql << ": " << dropped.error().display();
        return;
    }
    case Act::Sql: return;
    }
}

void run_steps(SqlDb& db, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.act != Act::Sql) {
            ASSERT_NO_FATAL_FAILURE(run_host_step(db, step));
            continue;
        }
        auto result = sql::execute_sql(*db.db, step.sql);
        if (!step.error.empty()) {
            ASSERT_FALSE(result) << step.sql << " succeeded";
            EXPECT_NE(result.error().display().find(step.error), std::string::npos)
                << step.sql << ": " << result.error().display();
            continue;
        }
        ASSERT_TRUE(result) << step.sql << ": " << result.error().display();
        if (step.rows) {
            EXPECT_EQ(sorted(rows_of(*result)), sorted(*step.rows)) << step.sql;
        }
    }
}

class StatementSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(StatementSequence, AnswersEachStep) {
    SqlDb db;
    run_steps(db, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Statements, StatementSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// Each statement acts on the object it names, and a name names one object.
const Sequence kNameSequences[] = {
    // A view statement's name ends before a trailing ";" and white space,
    // as any other statement's does.
    {"ViewStatementsEndingInASemicolon",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {"INSERT INTO t VALUES (1, 10), (2, 20)", counted(2)},
      {"CREATE VIEW v AS SELECT id FROM t WHERE v > 15;", counted(1)},
      {"SELECT * FROM v", Rows{{"2"}}},
      {"DROP VIEW IF EXISTS v;", counted(1)},
      {"SELECT * FROM v", {}, "table 'v' not found"},
      {"CREATE VIEW v AS SELECT id FROM t ;\n ; ", {}},
      {"SELECT * FROM v", Rows{{"1"}, {"2"}}},
      {"DROP VIEW v ;", counted(1)},
      {"DROP VIEW v;", {}, "뷰 'v' 를 찾을 수 없음"},
      {"CREATE VIEW \"Q\" AS SELECT v FROM t WHERE id = 1;", {}},
      {"SELECT * FROM \"Q\";", Rows{{"10"}}},
      {"DROP VIEW \"Q\";", {}},
      {"SELECT * FROM \"Q\"", {}, "not found"},
      {"CREATE MATERIALIZED VIEW m REFRESH EVERY 60 AS SELECT id FROM t;", {}},
      {"REFRESH MATERIALIZED VIEW m;", counted(1)},
      {"SELECT * FROM m;", Rows{{"1"}, {"2"}}},
      {"DROP MATERIALIZED VIEW m ; ", counted(1)},
      {"SELECT * FROM m", {}, "table 'm' not found"},
      {"CREATE MATERIALIZED VIEW m AS SELECT v FROM t;", {}},
      {"REFRESH MATERIALIZED VIEW m;", {}},
      {"SELECT * FROM m", Rows{{"10"}, {"20"}}}}},
    // An index name names one index: another table's index keeps it, and
    // DROP INDEX of a table removes that table's index alone, also from the
    // records a reopen reads.
    {"AnIndexNameNamesOneIndex",
     {{"CREATE TABLE a (id INT, z INT)", {}},
      {"CREATE TABLE b (id INT, z INT)", {}},
      {"CREATE INDEX idx_z ON a (z)", {}},
      {"CREATE INDEX idx_z ON b (z)", {}, "Index 'idx_z' already exists on table 'a', column 'z'"},
      {"CREATE INDEX IF NOT EXISTS idx_z ON b (z)", counted(1)},
      {"CREATE INDEX idx_z ON a (id)", {}, "Index 'idx_z' already exists on table 'a', column 'z'"},
      {"CREATE INDEX idx_bz ON b (z)", {}},
      {"DROP INDEX b.idx_z", {}, "index not found on table 'b', column 'idx_z'"},
      {"DROP TABLE a", {}},
      {"CREATE TABLE a (id INT, z INT)", {}},
      {"CREATE INDEX a_z ON a (z)", {}},
      {"DROP INDEX a.idx_bz", {}, "index not found on table 'a', column 'idx_bz'"},
      {"DROP INDEX IF EXISTS a.idx_bz", counted(1)},
      reopen(),
      {"CREATE INDEX idx_bz ON a (id)", {}, "Index 'idx_bz' already exists on table 'b'"},
      {"DROP INDEX b.idx_bz", {}},
      {"CREATE INDEX idx_bz ON a (id)", {}},
      {"DROP INDEX idx_bz", {}},
      {"DROP INDEX a.a_z", {}},
      reopen(),
      {"DROP INDEX IF EXISTS a.a_z", counted(1)},
      {"CREATE INDEX a_z ON b (id)", {}},
      {"CREATE INDEX idx_z ON a (z)", {}}}},
    // Every statement and every qualifier takes a name as an exact view,
    // else an exact table, else the one view or table equal to it but for
    // case; materialized views are views.
    {"OneNameRuleForEveryStatement",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {"INSERT INTO t VALUES (1, 10), (2, 20)", counted(2)},
      {"CREATE TABLE M (id INT, v INT)", {}},
      {"INSERT INTO M VALUES (1, 70)", counted(1)},
      {"CREATE MATERIALIZED VIEW m AS SELECT id, v FROM t", {}},
      {"REFRESH MATERIALIZED VIEW m", {}},
      {"SELECT * FROM M", Rows{{"1", "70"}}},
      {"SELECT * FROM m", Rows{{"1", "10"}, {"2", "20"}}},
      {"UPDATE M SET v = 71", counted(1)},
      {"SELECT v FROM M", Rows{{"71"}}},
      {"INSERT INTO m VALUES (3, 30)", {}, "table 'm' not found"},
      {"UPDATE m SET v = 0", {}, "table 'm' not found"},
      {"DELETE FROM m WHERE id = 1", {}, "table 'm' not found"},
      {"DROP TABLE m", {}, "table 'm' not found"},
      {"SELECT m.v, M.v FROM m JOIN M ON m.id = M.id", Rows{{"10", "71"}}},
      {"DROP MATERIALIZED VIEW m", {}},
      {"SELECT * FROM m", Rows{{"1", "71"}}},
      {"CREATE TABLE w (id INT, wa INT)", {}},
      {"CREATE INDEX wa ON w (wa)", {}},
      {"CREATE VIEW w AS SELECT id FROM t", {}},
      {"CREATE INDEX wa2 ON w (wa)", {}, "Table 'w' does not exist"},
      {"ALTER TABLE w ADD COLUMN x INT", {}, "Table 'w' not found"},
      {"DROP INDEX w.wa", {}, "index not found on table 'w', column 'wa'"},
      {"DROP INDEX IF EXISTS w.wa", counted(1)},
      {"DROP VIEW w", {}},
      {"DROP INDEX w.wa", {}},
      {"CREATE TABLE V (id INT, x INT)", {}},
      {"INSERT INTO V VALUES (1, 70)", counted(1)},
      {"CREATE VIEW v AS SELECT id, v FROM t", {}},
      {"SELECT v.v, V.x FROM v JOIN V ON v.id = V.id", Rows{{"10", "70"}}},
      {"SELECT V.x FROM V JOIN v ON V.id = v.id WHERE v.v = 10", Rows{{"70"}}},
      {"SELECT T.v FROM t WHERE T.id = 2", Rows{{"20"}}},
      {"SELECT vv.id FROM v AS Vv JOIN V AS vV ON Vv.id = vV.id", {}, "Column 'vv.id' is ambiguous"}}},
    // Rows that a host wrote under the name of a table's storage table are
    // not the table's: CREATE TABLE is refused while they are there, and
    // they stay the host's.
    {"CreateTableOverAHostsRows",
     {host(Act::HostWrite, "k__shard_0"),
      {"CREATE TABLE k (id INT, v TEXT)", {}, "'k__shard_0'"},
      {"CREATE TABLE IF NOT EXISTS k (id INT, v TEXT)", {}, "'k__shard_0'"},
      {"INSERT INTO k VALUES (1, 'a')", {}, "table 'k' not found"},
      {"DROP TABLE k", {}, "table 'k' not found"},
      reopen(),
      {"CREATE TABLE k (id INT, v TEXT)", {}, "'k__shard_0'"},
      host(Act::HostHolds, "k__shard_0"),
      host(Act::HostDelete, "k__shard_0"),
      {"CREATE TABLE k (id INT, v TEXT)", {}},
      {"INSERT INTO k VALUES (1, 'a')", counted(1)},
      {"SELECT * FROM k", Rows{{"1", "a"}}},
      {"DROP TABLE k", {}},
      {"CREATE TABLE k (id INT)", {}},
      {"SELECT * FROM k", Rows{}},
      reopen(),
      {"SELECT * FROM k", Rows{}}}},
    // Versions a host wrote under a storage table's name are the host's rows
    // too: CREATE TABLE is refused, and they stay.
    {"CreateTableOverAHostsVersions",
     {host(Act::HostWriteVersion, "k__shard_0"),
      {"CREATE TABLE k (id INT, v TEXT)", {}, "'k__shard_0'"},
      {"DROP TABLE IF EXISTS k", counted(1)},
      reopen(),
      host(Act::HostHoldsVersion, "k__shard_0")}},
    // So is a plain value shaped as a deleted version, which scans pass
    // over but a read of its key answers.
    {"CreateTableOverAHostsValueShapedAsADeletedVersion",
     {host(Act::HostWrite, "k__shard_2", std::string_view("\0\2", 2)),
      {"CREATE TABLE k (id INT, v TEXT)", {}, "'k__shard_2'"},
      {"DROP TABLE IF EXISTS k", counted(1)},
      reopen(),
      host(Act::HostHolds, "k__shard_2", std::string_view("\0\2", 2))}},
    // An index has one name: a second name for an indexed column is
    // refused also where its index is not registered (after vyk_drop_index,
    // which keeps the name, or after a reopen, which registers none), so
    // that DROP INDEX of one name never takes the index the other made.
    {"AnIndexHasOneName",
     {{"CREATE TABLE a (id INT, z INT)", {}},
      {"CREATE INDEX i1 ON a (z)", {}},
      {"CREATE INDEX i2 ON a (z)", {}, "already exists"},
      host(Act::HostDropIndex, "a.z"),
      {"CREATE INDEX i2 ON a (z)", {}, "already exists"},
      {"CREATE INDEX IF NOT EXISTS i2 ON a (z)", counted(1)},
      {"CREATE INDEX i1 ON a (z)", {}},
      reopen(),
      {"CREATE INDEX i2 ON a (z)", {}, "already exists"},
      {"DROP INDEX a.i1", {}},
      {"CREATE INDEX i2 ON a (z)", {}},
      {"DROP INDEX a.i1", {}, "index not found"}}},
    // A materialized view's name means the view whether or not its result
    // is fresh, in a query as in every other statement: a stale view is no
    // table of another letter case. A stale view has no result to read, so
    // its name reads a table of exactly that name, if there is one.
    {"AStaleMaterializedViewKeepsItsName",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {"INSERT INTO t VALUES (1, 10)", counted(1)},
      {"CREATE TABLE mv (id INT, v INT)", {}},
      {"INSERT INTO mv VALUES (9, 90)", counted(1)},
      {"CREATE MATERIALIZED VIEW Mv REFRESH EVERY 0 AS SELECT id, v FROM t", {}},
      {"REFRESH MATERIALIZED VIEW Mv", {}},
      {"INSERT INTO MV VALUES (2, 20)", {}, "ambiguous"},
      {"SELECT * FROM MV", {}, "ambiguous"},
      {"SELECT * FROM Mv", {}, "not found"},
      {"SELECT * FROM mv", Rows{{"9", "90"}}},
      {"CREATE VIEW pv AS SELECT * FROM Mv", {}},
      {"SELECT * FROM pv", {}, "not found"},
      {"CREATE MATERIALIZED VIEW mv REFRESH EVERY 0 AS SELECT id, v FROM t", {}},
      {"REFRESH MATERIALIZED VIEW mv", {}},
      {"SELECT * FROM mv", Rows{{"9", "90"}}},
      {"CREATE MATERIALIZED VIEW mv AS SELECT id, v FROM t", {}},
      {"REFRESH MATERIALIZED VIEW mv", {}},
      {"SELECT * FROM mv", Rows{{"1", "10"}}}}},
    // A view statement ends where the parser ends any other: before a
    // trailing comment too.
    {"ViewStatementsEndingInAComment",
     {{"CREATE TABLE t (id INT, v INT)", {}},
      {"INSERT INTO t VALUES (1, 10)", counted(1)},
      {"CREATE VIEW v AS SELECT id FROM t", {}},
      {"DROP VIEW IF EXISTS v; -- gone", counted(1)},
      {"SELECT * FROM v", {}, "not found"},
      {"CREATE MATERIALIZED VIEW m AS SELECT id FROM t", {}},
      {"REFRESH MATERIALIZED VIEW m -- nightly", counted(1)},
      {"SELECT * FROM m", Rows{{"1"}}},
      {"DROP MATERIALIZED VIEW m /* done */", counted(1)},
      {"SELECT * FROM m", {}, "not found"},
      {"CREATE VIEW w AS SELECT id FROM t -- all ids", {}},
      {"SELECT * FROM w", Rows{{"1"}}},
      {"DROP VIEW IF EXISTS w; SELECT 1", {}, "DROP VIEW takes one view name, but '; SELECT 1' follows 'w'"},
      {"SELECT * FROM w", Rows{{"1"}}},
      {"CREATE MATERIALIZED VIEW m2 AS SELECT v FROM t; /* values */", {}},
      {"REFRESH MATERIALIZED VIEW m2; -- now", counted(1)},
      {"SELECT * FROM m2", Rows{{"10"}}}}},
};

enum class Storage { Memory, Files };

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }
void PrintTo(Storage storage, std::ostream* out) { *out << (storage == Storage::Memory ? "Memory" : "Files"); }

class NameSequence : public ScratchDirTest,
                     public ::testing::WithParamInterface<std::tuple<Sequence, Storage>> {};

TEST_P(NameSequence, AnswersEachStep) {
    const auto& [sequence, storage] = GetParam();
    std::unique_ptr<SqlDb> db = storage == Storage::Memory ? std::make_unique<SqlDb>() : std::make_unique<SqlDb>(path("db"));
    run_steps(*db, sequence.steps);
    if (!db->dir.empty()) close_database(std::move(db->db));
}

INSTANTIATE_TEST_SUITE_P(Names, NameSequence,
                         ::testing::Combine(::testing::ValuesIn(kNameSequences),
                                            ::testing::Values(Storage::Memory, Storage::Files)),
                         [](const ::testing::TestParamInfo<NameSequence::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Storage::Memory ? "_Memory" : "_Files");
                         });

}  // namespace
}  // namespace vyk::testing
