// Queries whose answers SQL users expect: NaN as one largest value, NULL
// join keys, names and aliases, self-joins and joins with views, CONCAT
// with NULL, AND/OR that do not evaluate what they need not, long flat
// chains of OR, and the same answers with the optimizer rules on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sql/interface/sql_fixture.hpp"

namespace vyk::testing {
namespace {

Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct Case {
    const char* query;
    Rows expected;  // in order when the query has ORDER BY, else sorted
};

void expect_cases(const SqlDb& db, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const bool ordered = std::string(c.query).find("ORDER BY") != std::string::npos;
        const Rows rows = db.query(c.query);
        EXPECT_EQ(ordered ? rows : sorted(rows), c.expected) << c.query;
    }
}

// f / f is NaN for f = 0.0, 1.0 otherwise; every NaN the engine computes
// here has its sign bit set.
struct Floats : SqlDb {
    Floats() {
        run("CREATE TABLE t (id INT, f DOUBLE, g TEXT)");
        run("INSERT INTO t VALUES (1, 0.0, 'a'), (2, 2.0, 'a'), (3, 3.0, 'b'), (4, 0.0, 'b'), (5, 0.0, 'c')");
    }
};

TEST(SqlNaN, IsOneValueAboveEveryOther) {
    Floats db;
    expect_cases(db, {
        {"SELECT id FROM t WHERE f / f < 0.0", {}},
        {"SELECT id FROM t WHERE f / f > 0.5 ORDER BY id", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
        {"SELECT id FROM t WHERE f / f > 1000000.0 ORDER BY id", {{"1"}, {"4"}, {"5"}}},
        {"SELECT id FROM t WHERE f / f = f / f ORDER BY id", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
        {"SELECT id, f / f FROM t WHERE id < 4 ORDER BY f / f, id", {{"2", "1.0"}, {"3", "1.0"}, {"1", "NaN"}}},
        {"SELECT id, f / f AS r FROM t WHERE id < 4 ORDER BY r DESC, id", {{"1", "NaN"}, {"2", "1.0"}, {"3", "1.0"}}},
        // MAX of a group holding a NaN is NaN; MIN is NaN only when all are.
        {"SELECT MIN(f / f), MAX(f / f) FROM t", {{"1.0", "NaN"}}},
        {"SELECT MIN(f / f), MAX(f / f) FROM t WHERE id = 1 OR id = 4", {{"NaN", "NaN"}}},
    });
}

TEST(SqlNaN, GroupsAsOneKey) {
    Floats db;
    db.run("CREATE TABLE n (id INT, k DOUBLE)");
    db.run("INSERT INTO n VALUES (1, 0.0), (2, 0.0), (3, 1.0)");
    db.run("CREATE VIEW nv AS SELECT k / k AS r, id FROM n");
    // Grouping runs over the view's computed column.
    expect_cases(db, {{"SELECT r, COUNT(*) FROM nv GROUP BY r", {{"1.0", "1"}, {"NaN", "2"}}}});
}

// The join keys are not the tables' first columns, which key their rows.
struct Keys : SqlDb {
    Keys() {
        run("CREATE TABLE l (id INT, k INT, a TEXT)");
        run("INSERT INTO l VALUES (1, 1, 'l1'), (2, NULL, 'lnull'), (3, 2, 'l2')");
        run("CREATE TABLE r (id INT, k INT, b TEXT)");
        run("INSERT INTO r VALUES (1, 1, 'r1'), (2, NULL, 'rnull'), (3, 3, 'r3')");
        run("CREATE TABLE ls (id INT, k TEXT, a TEXT)");
        run("INSERT INTO ls VALUES (1, 'x', 'l1'), (2, NULL, 'lnull')");
        run("CREATE TABLE rs (id INT, k TEXT, b TEXT)");
        run("INSERT INTO rs VALUES (1, 'x', 'r1'), (2, NULL, 'rnull')");
    }
};

TEST(SqlJoin, NullKeysMatchNothing) {
    Keys db;
    expect_cases(db, {
        {"SELECT l.a, r.b FROM l JOIN r ON l.k = r.k", {{"l1", "r1"}}},
        {"SELECT l.a, r.b FROM l LEFT JOIN r ON l.k = r.k", {{"l1", "r1"}, {"l2", "NULL"}, {"lnull", "NULL"}}},
        {"SELECT l.a, r.b FROM l RIGHT JOIN r ON l.k = r.k", {{"NULL", "r3"}, {"NULL", "rnull"}, {"l1", "r1"}}},
        {"SELECT ls.a, rs.b FROM ls JOIN rs ON ls.k = rs.k", {{"l1", "r1"}}},
        // Grouping still puts the NULL keys together.
        {"SELECT k, COUNT(*) FROM l GROUP BY k", {{"1", "1"}, {"2", "1"}, {"NULL", "1"}}},
    });
}

struct Names : SqlDb {
    Names() {
        run("CREATE TABLE t (id INT, x INT, y INT, b DOUBLE, s TEXT)");
        run("INSERT INTO t VALUES (1, 10, 20, 1.5, 'a'), (2, 30, 40, 0.5, 'a'), (3, 50, 60, 2.5, 'b')");
        run("CREATE TABLE u (id INT, w TEXT)");
        run("INSERT INTO u VALUES (1, 'one'), (3, 'three'), (4, 'four')");
        run("CREATE VIEW uv AS SELECT id, w FROM u");
        run("CREATE VIEW ua AS SELECT * FROM u");
    }
};

TEST(SqlNames, ColumnsWinOverAliasesOutsideOrderBy) {
    Names db;
    expect_cases(db, {
        {"SELECT x AS y, y FROM t WHERE id = 1", {{"10", "20"}}},
        {"SELECT x AS y, y + x AS z FROM t WHERE id = 1", {{"10", "30"}}},
        {"SELECT x AS id FROM t WHERE id = 2", {{"30"}}},
        // An alias still stands for its expression where no column has its name.
        {"SELECT x AS v, v + x AS z FROM t WHERE v > 20 ORDER BY v", {{"30", "60"}, {"50", "100"}}},
        // ORDER BY names the SELECT list's outputs.
        {"SELECT x AS y FROM t ORDER BY y DESC", {{"50"}, {"30"}, {"10"}}},
    });
}

TEST(SqlNames, OrderByAnAliasSortsByItsItem) {
    Names db;
    expect_cases(db, {
        {"SELECT COUNT(*) AS n FROM t ORDER BY n", {{"3"}}},
        {"SELECT s, COUNT(*) AS n FROM t GROUP BY s ORDER BY n, s", {{"b", "1"}, {"a", "2"}}},
        {"SELECT b * (2.0 - 1.0) AS v FROM t ORDER BY v", {{"0.5"}, {"1.5"}, {"2.5"}}},
        {"SELECT SUM(x) AS total FROM t ORDER BY total DESC", {{"90.0"}}},
    });
}

TEST(SqlNames, SelfJoinsAndJoinsWithViews) {
    Names db;
    expect_cases(db, {
        {"SELECT t.id, t2.x FROM t JOIN t AS t2 ON t.id = t2.id", {{"1", "10"}, {"2", "30"}, {"3", "50"}}},
        {"SELECT t.x, t2.y FROM t JOIN t t2 ON t.id = t2.id WHERE t.id = 2", {{"30", "40"}}},
        {"SELECT t.id, uv.w FROM t JOIN uv ON t.id = uv.id", {{"1", "one"}, {"3", "three"}}},
        {"SELECT * FROM t JOIN uv ON t.id = uv.id WHERE uv.id = 3", {{"3", "50", "60", "2.5", "b", "3", "three"}}},
        {"SELECT t.id, v.w FROM t LEFT JOIN uv AS v ON t.id = v.id", {{"1", "one"}, {"2", "NULL"}, {"3", "three"}}},
        {"SELECT t.id, ua.w FROM t JOIN ua ON t.id = ua.id", {{"1", "one"}, {"3", "three"}}},
        {"SELECT uv.id, u.w FROM uv JOIN u ON uv.id = u.id WHERE u.id > 1", {{"3", "three"}, {"4", "four"}}},
    });
}

// t and u share the column name a; uv is a view of u.
struct SharedNames : SqlDb {
    SharedNames() {
        run("CREATE TABLE t (id INT, a INT, b INT)");
        run("INSERT INTO t VALUES (1, 3, 10), (2, 1, 30), (3, 2, 20), (4, 1, 10)");
        run("CREATE TABLE u (id INT, a INT)");
        run("INSERT INTO u VALUES (1, 20), (2, 30), (3, 10)");
        run("CREATE VIEW uv AS SELECT id, a FROM u");
    }
};

TEST(SqlNames, AQualifiedNameMeansItsTablesColumn) {
    SharedNames db;
    expect_cases(db, {
        {"SELECT t.a FROM t JOIN u ON t.id = u.id ORDER BY u.a", {{"2"}, {"3"}, {"1"}}},
        {"SELECT t.a FROM t JOIN u ON t.id = u.id ORDER BY u.a DESC LIMIT 1", {{"1"}}},
        {"SELECT t.a FROM t JOIN uv ON t.id = uv.id ORDER BY uv.a", {{"2"}, {"3"}, {"1"}}},
        {"SELECT t.id, u.a FROM t LEFT JOIN u ON t.id = u.id ORDER BY u.a, t.id",
         {{"4", "NULL"}, {"3", "10"}, {"1", "20"}, {"2", "30"}}},
        {"SELECT b AS a FROM t ORDER BY t.a, id", {{"30"}, {"10"}, {"20"}, {"10"}}},
        {"SELECT t.b AS a, COUNT(*) FROM t GROUP BY t.b, t.a ORDER BY t.a, t.b",
         {{"10", "1"}, {"30", "1"}, {"20", "1"}, {"10", "1"}}},
        // A column that is not selected still orders the rows.
        {"SELECT id FROM t ORDER BY b, id", {{"1"}, {"4"}, {"3"}, {"2"}}},
        // The schema "main" may qualify a table.
        {"SELECT main.t.a FROM t ORDER BY main.t.b, id", {{"3"}, {"1"}, {"2"}, {"1"}}},
        {"SELECT main.t.id, u.a FROM t JOIN u ON main.t.id = main.u.id WHERE main.u.a > 10 ORDER BY main.u.a DESC",
         {{"2", "30"}, {"1", "20"}}},
        {"SELECT b AS a FROM t ORDER BY main.t.a, id", {{"30"}, {"10"}, {"20"}, {"10"}}},
    });
    // A qualifier that names no table of the query is refused, never dropped.
    for (const char* query : {"SELECT t.a FROM t ORDER BY x.a", "SELECT a FROM t WHERE u.a = 1",
                              "SELECT b AS a FROM t ORDER BY u.a"}) {
        EXPECT_TRUE(db.error(query).is<err::Schema>()) << query;
    }
}

// t has a column id that the queries' alias id does not mean.
struct Recased : SqlDb {
    Recased() {
        run("CREATE TABLE t (k INT, id INT, a INT, b TEXT)");
        run("INSERT INTO t VALUES (1, 30, 2, 'x'), (2, 20, 1, 'y'), (3, 10, 3, 'w'), (4, 20, 0, 'y'), (5, 20, 4, 'y')");
        run("CREATE TABLE u (k INT, a INT)");
        run("INSERT INTO u VALUES (1, 5), (2, 5), (3, 4)");
        run("CREATE VIEW v AS SELECT k, id, a, b FROM t");
        run("CREATE VIEW w AS SELECT k AS id, b FROM t ORDER BY ID DESC, t.a LIMIT 2");
    }
};

// An alias written in other letter case is the alias, also where a key of
// ORDER BY is not selected and the rows are sorted below the SELECT list.
TEST(SqlNames, AnAliasInOtherLetterCaseIsTheAlias) {
    Recased db;
    expect_cases(db, {
        {"SELECT k AS id, b FROM t ORDER BY ID, t.a", {{"1", "x"}, {"2", "y"}, {"3", "w"}, {"4", "y"}, {"5", "y"}}},
        {"SELECT k AS id, b FROM t ORDER BY ID, t.a LIMIT 1", {{"1", "x"}}},
        {"SELECT k AS Id, b FROM t ORDER BY iD DESC, a LIMIT 1", {{"5", "y"}}},
        {"SELECT t.k AS id, u.a FROM t JOIN u ON t.k = u.k ORDER BY ID DESC, t.a LIMIT 1", {{"3", "4"}}},
        {"SELECT b AS id, COUNT(*) FROM t GROUP BY b, id ORDER BY ID DESC, t.id", {{"y", "3"}, {"x", "1"}, {"w", "1"}}},
        {"SELECT k AS id, b FROM v ORDER BY ID, v.a LIMIT 1", {{"1", "x"}}},
        {"SELECT * FROM w ORDER BY id DESC", {{"5", "y"}, {"4", "y"}}},
        {"SELECT a AS z FROM t WHERE Z > 2", {{"3"}, {"4"}}},
    });
    // Of two aliases that differ only in letter case, a third spelling
    // cannot choose.
    EXPECT_TRUE(db.error("SELECT k AS zz, a AS ZZ FROM t ORDER BY zZ").is<err::Schema>());
}

// ORDER BY may mix an output computed by the SELECT list with a column the
// list does not select.
TEST(SqlNames, OrderByMixesComputedOutputsWithUnselectedColumns) {
    Recased db;
    expect_cases(db, {
        {"SELECT UPPER(b) AS x, k FROM t ORDER BY x, t.a", {{"W", "3"}, {"X", "1"}, {"Y", "4"}, {"Y", "2"}, {"Y", "5"}}},
        {"SELECT UPPER(b) AS x, k FROM t ORDER BY X DESC, t.a DESC",
         {{"Y", "5"}, {"Y", "2"}, {"Y", "4"}, {"X", "1"}, {"W", "3"}}},
        {"SELECT k + a AS s, b FROM t ORDER BY s DESC, id LIMIT 3", {{"9", "y"}, {"6", "w"}, {"4", "y"}}},
        {"SELECT b AS g, COUNT(*) AS n FROM t GROUP BY b, id ORDER BY N, t.id DESC",
         {{"x", "1"}, {"w", "1"}, {"y", "3"}}},
    });
}

TEST(SqlNames, AnAggregateAliasMayRepeatAGroupingColumn) {
    SharedNames db;
    db.run("CREATE VIEW va AS SELECT a, COUNT(*) AS a FROM t GROUP BY a");
    expect_cases(db, {
        {"SELECT a, COUNT(*) AS a FROM t GROUP BY a", {{"1", "2"}, {"2", "1"}, {"3", "1"}}},
        {"SELECT a, SUM(b) AS a FROM t WHERE a > 1 GROUP BY a", {{"2", "20.0"}, {"3", "10.0"}}},
        {"SELECT * FROM va", {{"1", "2"}, {"2", "1"}, {"3", "1"}}},
    });
}

TEST(SqlFunctions, ConcatSkipsNull) {
    Names db;
    expect_cases(db, {
        {"SELECT CONCAT('a', NULL, 'b') FROM t WHERE id = 1", {{"ab"}}},
        {"SELECT CONCAT(s, NULL) FROM t WHERE id = 3", {{"b"}}},
        {"SELECT CONCAT(NULL) FROM t WHERE id = 3", {{""}}},
    });
    EXPECT_TRUE(db.error("SELECT CONCAT(s, id) FROM t").is<err::SqlExecution>());
}

TEST(SqlFunctions, RoundToNullDigitsIsNull) {
    Names db;
    expect_cases(db, {
        {"SELECT ROUND(b, NULL) FROM t", {{"NULL"}, {"NULL"}, {"NULL"}}},
        {"SELECT ROUND(b, 0) FROM t ORDER BY id", {{"2.0"}, {"1.0"}, {"3.0"}}},
    });
}

struct Divisions : SqlDb {
    Divisions() {
        run("CREATE TABLE d (id INT, m INT, z INT, big INT)");
        run("INSERT INTO d VALUES (1, 10, 0, 4611686018427387904), (2, 8, 2, 1), (3, 9, 1, 1), "
            "(4, NULL, 0, 4611686018427387904)");
    }
};

TEST(SqlLogic, AndOrSkipTheRowsTheirLeftSideDecides) {
    Divisions db;
    expect_cases(db, {
        {"SELECT id FROM d WHERE z <> 0 AND m / z > 3", {{"2"}, {"3"}}},
        {"SELECT id FROM d WHERE z = 0 OR m / z > 8", {{"1"}, {"3"}, {"4"}}},
        {"SELECT id FROM d WHERE (z <> 0 AND m / z > 3) OR id = 1", {{"1"}, {"2"}, {"3"}}},
        {"SELECT id FROM d WHERE big < 100 AND big + big > 0", {{"2"}, {"3"}}},
        {"SELECT id, z <> 0 AND m / z = 4 FROM d ORDER BY id",
         {{"1", "false"}, {"2", "true"}, {"3", "false"}, {"4", "false"}}},
        // A NULL on the left leaves the row undecided.
        {"SELECT id FROM d WHERE m > 0 OR z = 0", {{"1"}, {"2"}, {"3"}, {"4"}}},
    });
    // Rows the left side leaves undecided are evaluated, and fail.
    EXPECT_EQ(db.error("SELECT id FROM d WHERE z = 0 AND m / z > 3").display(), "arrow error: Divide by zero error");
}

TEST(SqlParse, LongFlatOrChains) {
    Divisions db;
    std::string query = "SELECT id FROM d WHERE id = 0";
    for (int i = 0; i < 5000; ++i) query += " OR id = " + std::to_string(i % 3 + 2);
    EXPECT_EQ(sorted(db.query(query)), (Rows{{"2"}, {"3"}, {"4"}}));
    std::string conjunction = "SELECT id FROM d WHERE id > 0";
    for (int i = 0; i < 5000; ++i) conjunction += " AND id <> 3";
    EXPECT_EQ(sorted(db.query(conjunction)), (Rows{{"1"}, {"2"}, {"4"}}));
    // Real nesting is still limited.
    std::string nested = "SELECT id FROM d WHERE " + std::string(200, '(') + "id = 1" + std::string(200, ')');
    EXPECT_TRUE(db.error(nested).is<err::SqlParse>());
}

// The same statements on a database with the optimizer rules and on one
// without: every answer, and every failure, agrees.
TEST(SqlRules, AnswerWhatTheyAnswerWithoutRules) {
    SqlDb with_rules, without_rules;
    without_rules.db->optimizer_rules.clear();
    const char* setup[] = {
        "CREATE TABLE t (id INT, s TEXT, m INT, z INT, f DOUBLE)",
        "INSERT INTO t VALUES (1, 'a', 10, 0, 1.5), (2, 'a', 8, 2, NULL), (3, 'b', 9, 1, 2.0), (4, NULL, NULL, 4, 0.0)",
        "CREATE TABLE u (id INT, w TEXT)",
        "INSERT INTO u VALUES (1, 'x'), (3, 'y'), (5, 'z')",
        "CREATE VIEW v7 AS SELECT s, COUNT(*) AS n FROM t GROUP BY s",
        "CREATE VIEW vz AS SELECT id, m, z FROM t WHERE z <> 0",
        "CREATE VIEW vs AS SELECT id, s AS name, m + z AS m1 FROM t",
        "CREATE VIEW vo AS SELECT id, m FROM t ORDER BY id LIMIT 2",
    };
    for (const char* statement : setup) {
        with_rules.run(statement);
        without_rules.run(statement);
    }
    const char* queries[] = {
        "SELECT s, n FROM v7 WHERE s = 'a'",
        "SELECT s, n FROM v7 WHERE n > 1",
        "SELECT s, n FROM v7 WHERE s IS NULL",
        "SELECT id FROM vz WHERE m / z > 3",
        "SELECT id FROM vz WHERE (z <> 0) AND (m / z > 3)",
        "SELECT id, name FROM vs WHERE m1 > 9 AND name = 'a'",
        "SELECT id FROM vo WHERE id > 1",
        "SELECT id FROM vo WHERE m > 8 ORDER BY id",
        "SELECT id, m / z FROM t WHERE z <> 0 ORDER BY id",
        "SELECT s, SUM(m), COUNT(*) FROM t WHERE 1 = 1 GROUP BY s",
        "SELECT COUNT(*) FROM t WHERE 1 = 0",
        "SELECT id FROM t WHERE 2 + 3 = 5 AND id > 2 - 1 ORDER BY id LIMIT 2",
        "SELECT id FROM t ORDER BY id LIMIT 2 OFFSET 1",
        "SELECT t.id, u.w FROM t JOIN u ON t.id = u.id WHERE u.w <> 'x'",
        "SELECT t.id, u.w FROM t LEFT JOIN u ON t.id = u.id WHERE t.z <> 0 AND t.m / t.z > 3",
        "SELECT f * (2.0 - 1.0) AS g FROM t ORDER BY g",
        "SELECT id FROM t WHERE m / z > 3",
        "SELECT 2147483647 + 1 AS big FROM t",
        "SELECT id FROM t WHERE 7 / 0 = 1",
    };
    for (const char* query : queries) {
        auto with = sql::execute_sql(*with_rules.db, query);
        auto without = sql::execute_sql(*without_rules.db, query);
        ASSERT_EQ(bool(with), bool(without)) << query << ": "
                                             << (with ? without.error().display() : with.error().display());
        if (with) {
            EXPECT_EQ(sorted(rows_of(*with)), sorted(rows_of(*without))) << query;
        }
    }
}

}  // namespace
}  // namespace vyk::testing
