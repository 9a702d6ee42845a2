// The main road through execute_sql: CREATE TABLE, INSERT, SELECT.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/columnar_policy.hpp"
#include "engine/flush.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "sql/interface/sql_fixture.hpp"

namespace vyk::testing {
namespace {

struct Orders : SqlDb {
    Orders() {
        run("CREATE TABLE orders (id INT, customer TEXT, amount DOUBLE, paid BOOLEAN)");
        EXPECT_EQ(count("INSERT INTO orders VALUES (1, 'ann', 10.5, true), (2, 'bob', 20.0, false), "
                        "(3, 'ann', 5.25, true), (4, 'cy', NULL, NULL)"),
                  4);
        run("CREATE TABLE customers (name TEXT, city TEXT)");
        run("INSERT INTO customers VALUES ('ann', 'Oslo'), ('bob', 'Rome')");
    }
};

// Each test builds its own Orders database, so the rows seen here are exactly the four inserted by
// the fixture.
TEST(SqlQuery, SelectsWhatWasInserted) {
    Orders db;
    EXPECT_EQ(sorted(db.query("SELECT id, customer, amount, paid FROM orders")),
              (Rows{{"1", "ann", "10.5", "true"}, {"2", "bob", "20.0", "false"}, {"3", "ann", "5.25", "true"},
                    {"4", "cy", "NULL", "NULL"}}));
    // amount > 6 keeps 10.5 (ann) and 20.0 (bob); the NULL amount of order 4 does not pass the
    // comparison, and DESC puts bob first.
    EXPECT_EQ(db.query("SELECT customer FROM orders WHERE amount > 6 ORDER BY amount DESC"),
              (Rows{{"bob"}, {"ann"}}));
    // ORDER BY id gives 1, 2, 3, 4; OFFSET 1 skips id 1 and LIMIT 2 keeps 2 and 3.
    EXPECT_EQ(db.query("SELECT id FROM orders ORDER BY id LIMIT 2 OFFSET 1"), (Rows{{"2"}, {"3"}}));
}

TEST(SqlQuery, AggregatesWithAndWithoutGroups) {
    Orders db;
    // COUNT(*) counts the row whose amount is NULL, giving 4, while SUM skips it: 10.5 + 20.0 +
    // 5.25 = 35.75.
    EXPECT_EQ(db.query("SELECT COUNT(*), SUM(amount), MIN(id), MAX(id) FROM orders"),
              (Rows{{"4", "35.75", "1.0", "4.0"}}));  // MIN and MAX answer Float64
    // Only rows 1 and 3 have paid true; the NULL paid of row 4 is not counted.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM orders WHERE paid"), (Rows{{"2"}}));
    // The order of GROUP BY output is not asserted, so the answer is sorted before the comparison.
    EXPECT_EQ(sorted(db.query("SELECT customer FROM orders GROUP BY customer")), (Rows{{"ann"}, {"bob"}, {"cy"}}));
}

TEST(SqlQuery, JoinsTables) {
    Orders db;
    // 'cy' has no row in customers, so the inner join drops order 4 and the left join keeps it
    // with a NULL city.
    EXPECT_EQ(sorted(db.query("SELECT o.id, c.city FROM orders o JOIN customers c ON o.customer = c.name")),
              (Rows{{"1", "Oslo"}, {"2", "Rome"}, {"3", "Oslo"}}));
    EXPECT_EQ(sorted(db.query("SELECT o.id, c.city FROM orders o LEFT JOIN customers c ON o.customer = c.name")),
              (Rows{{"1", "Oslo"}, {"2", "Rome"}, {"3", "Oslo"}, {"4", "NULL"}}));
}

// A NULL join key matches nothing, not even another NULL: an inner join
// drops its row, an outer join hands out its own side's row once, NULL on
// the other side. A key of two columns matches only when neither is NULL.
TEST(SqlQuery, JoinsOnNullKeys) {
    SqlDb db;
    db.run("CREATE TABLE t (id INT, k INT, j TEXT)");
    db.run("INSERT INTO t VALUES (1, 1, 'a'), (2, NULL, 'a'), (3, 2, NULL), (4, NULL, NULL), (5, 2, 'b')");
    db.run("CREATE TABLE u (id INT, k INT, j TEXT)");
    db.run("INSERT INTO u VALUES (10, NULL, 'a'), (11, 2, 'b'), (12, NULL, NULL), (13, 2, NULL), (14, 3, 'c'), "
           "(15, 1, 'a'), (16, NULL, 'a')");
    // Trace for t.k = u.k: t row 1 (k 1) meets u 15; t rows 3 and 5 (k 2) each meet u 11 and u 13;
    // t rows 2 and 4 have NULL k and meet nothing.
    const Rows one_key{{"1", "15"}, {"3", "11"}, {"3", "13"}, {"5", "11"}, {"5", "13"}};
    // With j also compared, t 1 (1, 'a') meets u 15 and t 5 (2, 'b') meets u 11; t 3 drops because
    // its j is NULL, and u 13 drops for the same reason.
    const Rows two_keys{{"1", "15"}, {"5", "11"}};
    // plus copies the matched rows and appends the unmatched rows that an outer join adds on one
    // side.
    auto plus = [](Rows rows, const Rows& more) {
        rows.insert(rows.end(), more.begin(), more.end());
        return rows;
    };
    struct Case {
        const char* join;
        const char* on;
        Rows rows;
    };
    // The last case writes both sides and both conjuncts in the opposite order, and its answer
    // must not change.
    const Case cases[] = {
        {"JOIN", "t.k = u.k", one_key},
        {"LEFT JOIN", "t.k = u.k", plus(one_key, {{"2", "NULL"}, {"4", "NULL"}})},
        {"RIGHT JOIN", "t.k = u.k", plus(one_key, {{"NULL", "10"}, {"NULL", "12"}, {"NULL", "14"}, {"NULL", "16"}})},
        {"JOIN", "t.k = u.k AND t.j = u.j", two_keys},
        {"LEFT JOIN", "t.k = u.k AND t.j = u.j", plus(two_keys, {{"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}})},
        {"RIGHT JOIN", "u.j = t.j AND t.k = u.k",
         plus(two_keys, {{"NULL", "10"}, {"NULL", "12"}, {"NULL", "13"}, {"NULL", "14"}, {"NULL", "16"}})},
    };
    for (const Case& c : cases) {
        const std::string from = std::string(" FROM t ") + c.join + " u ON " + c.on;
        // Both sides are sorted because join output has no fixed order; streaming the FROM text
        // shows which case failed.
        EXPECT_EQ(sorted(db.query("SELECT t.id, u.id" + from)), sorted(c.rows)) << from;
        // COUNT(*) over the same join must agree with the number of joined rows.
        EXPECT_EQ(db.count("SELECT COUNT(*)" + from), int64_t(c.rows.size())) << from;
    }
}

TEST(SqlQuery, EmptyAnswersHaveNoBatches) {
    SqlDb db;
    db.run("CREATE TABLE t (a INT)");
    // Neither an empty table nor a filter that drops every row produces an empty batch; the answer
    // has no batches at all.
    EXPECT_TRUE(db.run("SELECT a FROM t").empty());
    db.run("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(db.run("SELECT a FROM t WHERE a > 5").empty());
}

TEST(SqlQuery, MixedCaseTableNames) {
    SqlDb db;
    db.run("CREATE TABLE Orders (Id INT, Note TEXT)");
    db.run("INSERT INTO Orders VALUES (1, 'x')");
    db.run("INSERT INTO orders VALUES (2, 'y')");
    // The name Orders matches orders and ORDERS, and the columns Id and Note match id and note.
    EXPECT_EQ(sorted(db.query("SELECT id, note FROM ORDERS")), (Rows{{"1", "x"}, {"2", "y"}}));
}

TEST(SqlQuery, SeesEveryAcknowledgedWrite) {
    SqlDb db;
    db.run("CREATE TABLE t (a INT, b TEXT)");
    db.run("INSERT INTO t VALUES (1, 'one')");
    EXPECT_EQ(db.query("SELECT b FROM t"), (Rows{{"one"}}));
    db.run("INSERT INTO t VALUES (2, 'two')");
    EXPECT_EQ(sorted(db.query("SELECT b FROM t")), (Rows{{"one"}, {"two"}}));
    ASSERT_TRUE(flush_table(*db.db));
    db.run("INSERT INTO t VALUES (1, 'uno')");  // rewrites a flushed row
    // The answer has a single row for a = 1, so the newer write replaces the flushed one rather
    // than sitting beside it.
    EXPECT_EQ(sorted(db.query("SELECT a, b FROM t")), (Rows{{"1", "uno"}, {"2", "two"}}));
}

// A table whose decoded rows pass the columnar cache's room is read all the
// same, uncached; UPDATE and DELETE go on working beside it. A direct
// refresh still reports the missing room.
TEST(SqlQuery, ATableTooLargeForTheColumnarCacheIsReadUncached) {
    SqlDb db;
    // A limit of 4096 bytes is smaller than one 5000-character value, so no shard holding such a
    // row can be cached.
    db.db->columnar_cache->memory_limit = 4096;
    db.run("CREATE TABLE t (id INT, b TEXT)");
    const std::string large(5000, 'x');
    for (int id = 1; id <= 4; ++id) db.run("INSERT INTO t VALUES (" + std::to_string(id) + ", '" + large + "')");
    EXPECT_EQ(db.query("SELECT id, LENGTH(b) FROM t ORDER BY id"),
              (Rows{{"1", "5000"}, {"2", "5000"}, {"3", "5000"}, {"4", "5000"}}));
    db.run("UPDATE t SET b = 'small' WHERE id = 2");
    db.run("DELETE FROM t WHERE id = 3");
    EXPECT_EQ(db.query("SELECT id, LENGTH(b) FROM t WHERE id > 1 ORDER BY id"), (Rows{{"2", "5"}, {"4", "5000"}}));
    // After the reads, the update and the delete, the cache stays within its limit.
    EXPECT_LE(db.db->columnar_cache->memory_used(), 4096u);
    bool refused = false;
    for (const std::string& shard : sql::storage_table_names(*db.db, "t")) {
        auto refreshed = refresh_table_cache(*db.db, shard);
        // A shard whose rows fit may refresh without error. Only the shard still holding id 4's
        // 5000-character value has to refuse, so the test asks for at least one refusal.
        if (refreshed) continue;
        refused = true;
        EXPECT_EQ(refreshed.error().display(), "storage error: Columnar cache memory limit exceeded (nothing to evict)");
    }
    EXPECT_TRUE(refused);
}

TEST(SqlEntry, TextsWithoutOrWithSeveralStatements) {
    SqlDb db;
    EXPECT_TRUE(db.run("").empty());
    // Text made only of blanks and semicolons runs nothing and answers no batches.
    EXPECT_TRUE(db.run("  ;  ; ").empty());
    db.run("CREATE TABLE t (a INT)");
    // Only the first statement runs.
    EXPECT_EQ(db.count("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"), 1);
    EXPECT_EQ(db.query("SELECT a FROM t"), (Rows{{"1"}}));
    // A syntax error in any statement fails the text before anything runs.
    EXPECT_TRUE(db.error("INSERT INTO t VALUES (3); SELEC 1").is<err::SqlParse>());
    EXPECT_EQ(db.query("SELECT a FROM t"), (Rows{{"1"}}));
}

TEST(SqlEntry, CountsStatementsThatReachExecution) {
    SqlDb db;
    db.run("CREATE TABLE t (a INT)");
    db.run("INSERT INTO t VALUES (1)");
    db.error("SELECT nope FROM t");   // fails in planning
    db.error("SELECT a FROM t WHERE a + 'x' > 1");  // fails while running
    // Trace: CREATE, INSERT, the SELECT that fails while running and the final SELECT reach
    // execution, which makes 4. The SELECT that fails in planning is not counted.
    db.run("SELECT a FROM t");
    const Histogram::Counts counts = db.db->metrics->query_latency.counts();
    EXPECT_EQ(counts.count, 4u);
    // The latency histogram and the statement counter must agree on the same count.
    EXPECT_EQ(db.db->metrics->value(Counter::statement_count), 4u);
}

}  // namespace
}  // namespace vyk::testing
