// Views and materialized views through execute_sql: the statements, their
// answers and error texts, the stored results of materialized views, and
// queries over plain views.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sql/interface/sql_fixture.hpp"

namespace vyk::testing {
namespace {

const Rows kOne = {{"1"}};

class SqlViews : public ::testing::Test {
protected:
    SqlDb db;

    void SetUp() override {
        db.run("CREATE TABLE t (id INT, x INT)");
        db.run("INSERT INTO t VALUES (1, 10), (2, 20)");
    }
};

TEST_F(SqlViews, PlainViewsAreQueriedThroughThePlanner) {
    EXPECT_EQ(db.query("create view Big as select id, x from t where x > 15"), kOne);
    EXPECT_EQ(db.query("SELECT id FROM big"), (Rows{{"2"}}));
    EXPECT_EQ(db.query("select x from BIG where id = 2"), (Rows{{"20"}}));
    EXPECT_EQ(db.query("CREATE VIEW big AS SELECT id FROM t ORDER BY id"), kOne);  // replaces
    EXPECT_EQ(db.query("SELECT id FROM big"), (Rows{{"1"}, {"2"}}));
    EXPECT_EQ(db.query("DROP VIEW BIG"), kOne);
    EXPECT_FALSE(sql::execute_sql(*db.db, "SELECT id FROM big"));
}

TEST_F(SqlViews, StatementErrors) {
    const struct {
        const char* text;
        const char* display;
    } cases[] = {
        {"CREATE VIEW v AS", "SQL parse error: CREATE VIEW requires AS\nSQL: CREATE VIEW v AS"},
        {"  CREATE MATERIALIZED VIEW m SELECT 1 ",
         "SQL parse error: CREATE MATERIALIZED VIEW requires AS\nSQL: CREATE MATERIALIZED VIEW m SELECT 1"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 5",
         "SQL parse error: CREATE MATERIALIZED VIEW ... REFRESH EVERY <n> AS <sql>\n"
         "SQL: CREATE MATERIALIZED VIEW m REFRESH EVERY 5"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 1.5 AS SELECT 1",
         "SQL parse error: REFRESH EVERY requires integer seconds, got '1.5'\n"
         "SQL: CREATE MATERIALIZED VIEW m REFRESH EVERY 1.5 AS SELECT 1"},
        {"DROP VIEW Nope", "invalid arguments: 뷰 'Nope' 를 찾을 수 없음"},
        {"DROP MATERIALIZED VIEW Nope", "invalid arguments: 'Nope' 구체화된 뷰를 찾을 수 없음"},
        {"REFRESH MATERIALIZED VIEW Nope", "invalid arguments: 'nope' 구체화된 뷰를 찾을 수 없음"},
    };
    for (const auto& c : cases) EXPECT_EQ(db.error(c.text).display(), c.display) << c.text;
    EXPECT_EQ(db.query("DROP VIEW IF EXISTS nope"), kOne);
}

TEST_F(SqlViews, MaterializedViewFlow) {
    EXPECT_EQ(db.query("CREATE MATERIALIZED VIEW M AS SELECT id, x FROM t ORDER BY id"), kOne);
    // Never refreshed: planned as a query on a table m, which does not exist.
    EXPECT_FALSE(sql::execute_sql(*db.db, "SELECT * FROM m"));

    EXPECT_EQ(db.query("REFRESH MATERIALIZED VIEW m"), kOne);
    db.run("INSERT INTO t VALUES (3, 30)");
    // The stored result is read until the next refresh.
    EXPECT_EQ(db.query("SELECT * FROM m"), (Rows{{"1", "10"}, {"2", "20"}}));
    EXPECT_EQ(db.query("REFRESH MATERIALIZED VIEW M"), kOne);
    EXPECT_EQ(db.query("SELECT * FROM m").size(), 3u);

    // A refresh that fails keeps the older result.
    EXPECT_EQ(db.query("CREATE MATERIALIZED VIEW bad AS SELECT * FROM missing"), kOne);
    EXPECT_FALSE(sql::execute_sql(*db.db, "REFRESH MATERIALIZED VIEW bad"));

    EXPECT_EQ(db.query("DROP MATERIALIZED VIEW m"), kOne);
    EXPECT_FALSE(sql::execute_sql(*db.db, "SELECT * FROM m"));
}

// A fresh stored result is a table to the query that reads it: the query's
// own clauses apply to its rows, it joins with tables and with itself, and
// plain views are defined over it. The rows read are those of the refresh,
// not the table's current ones. The view's name is the view's, a table's
// name differing from it in case the table's, and a name equal to both but
// for case is ambiguous.
TEST(SqlMaterializedViews, QueriesReadTheStoredResultAsATable) {
    SqlDb db;
    for (const char* statement : {
             "CREATE TABLE sales (id INT, region TEXT, amount INT)",
             "INSERT INTO sales VALUES (1, 'n', 10), (2, 's', 20), (3, 'n', 30), (4, NULL, 40)",
             "CREATE TABLE regions (code TEXT, name TEXT)",
             "INSERT INTO regions VALUES ('n', 'north'), ('s', 'south')",
             "CREATE MATERIALIZED VIEW big AS SELECT id, region, amount FROM sales WHERE amount > 15",
             "CREATE MATERIALIZED VIEW none AS SELECT id, region FROM sales WHERE amount > 1000",
             "REFRESH MATERIALIZED VIEW big",
             "REFRESH MATERIALIZED VIEW none",
             "INSERT INTO sales VALUES (5, 's', 50)",
             "CREATE TABLE Big (other INT)",
             "INSERT INTO Big VALUES (7)",
             "CREATE VIEW big_north AS SELECT id, amount FROM big WHERE region = 'n'",
         }) {
        db.run(statement);
    }
    const struct {
        const char* query;
        Rows expected;  // in order
    } cases[] = {
        {"SELECT * FROM big ORDER BY id", {{"2", "s", "20"}, {"3", "n", "30"}, {"4", "NULL", "40"}}},
        {"SELECT id FROM big WHERE amount > 25 ORDER BY id", {{"3"}, {"4"}}},
        {"SELECT amount, id FROM big ORDER BY amount DESC LIMIT 2", {{"40", "4"}, {"30", "3"}}},
        {"SELECT * FROM Big", {{"7"}}},
        {"SELECT id, amount + amount AS twice FROM big WHERE id = 2", {{"2", "40"}}},
        {"SELECT amount AS id, id FROM big WHERE id = 3", {{"30", "3"}}},
        {"SELECT COUNT(*) FROM big WHERE region IS NOT NULL", {{"2"}}},
        {"SELECT region, COUNT(*) AS n FROM big GROUP BY region ORDER BY region",
         {{"NULL", "1"}, {"n", "1"}, {"s", "1"}}},
        {"SELECT big.id, regions.name FROM big JOIN regions ON big.region = regions.code ORDER BY big.id",
         {{"2", "south"}, {"3", "north"}}},
        {"SELECT b.id, r.name FROM big AS b LEFT JOIN regions AS r ON b.region = r.code ORDER BY b.id",
         {{"2", "south"}, {"3", "north"}, {"4", "NULL"}}},
        {"SELECT s.id, b.amount FROM sales AS s JOIN big AS b ON s.id = b.id ORDER BY s.id",
         {{"2", "20"}, {"3", "30"}, {"4", "40"}}},
        {"SELECT big.id FROM big JOIN big AS b2 ON big.id = b2.id ORDER BY big.id", {{"2"}, {"3"}, {"4"}}},
        {"SELECT id, amount FROM big_north", {{"3", "30"}}},
        // An empty result still has its columns.
        {"SELECT id FROM none WHERE region = 'n'", {}},
        {"SELECT COUNT(*) FROM none", {{"0"}}},
        // Text that only looks like a read of the view reads the table.
        {"SELECT id FROM sales WHERE region <> ' FROM big ' ORDER BY id", {{"1"}, {"2"}, {"3"}, {"5"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(db.query(c.query), c.expected) << c.query;
    // Columns of the table of the view's name but for case are not there.
    EXPECT_TRUE(db.error("SELECT other FROM big").is<err::Schema>());
    EXPECT_EQ(db.error("SELECT amount FROM BIG").display(),
              "schema error: Table name 'BIG' is ambiguous: it matches 'Big' and 'big'");
}

TEST_F(SqlViews, RefreshEveryZeroNeverAnswersAndSixtyDoes) {
    db.run("CREATE MATERIALIZED VIEW never REFRESH EVERY 0 AS SELECT id FROM t");
    db.run("CREATE MATERIALIZED VIEW minute REFRESH EVERY 60 AS SELECT id FROM t");
    db.run("CREATE TABLE never (id INT)");  // what a stale read falls through to
    db.run("REFRESH MATERIALIZED VIEW never");
    db.run("REFRESH MATERIALIZED VIEW minute");
    EXPECT_EQ(db.query("SELECT id FROM never"), Rows{});
    EXPECT_EQ(db.query("SELECT * FROM minute").size(), 2u);
}

TEST_F(SqlViews, AViewThatRefreshesItselfEndsWithAnError) {
    db.run("CREATE MATERIALIZED VIEW loop AS REFRESH MATERIALIZED VIEW loop");
    EngineError error = db.error("REFRESH MATERIALIZED VIEW loop");
    ASSERT_TRUE(error.is<err::InvalidOperation>()) << error.display();
    EXPECT_EQ(error.as<err::InvalidOperation>()->context, "REFRESH MATERIALIZED VIEW loop");
}

TEST_F(SqlViews, InMemoryWritesMarkViewsButNothingRefreshesThem) {
    db.run("CREATE MATERIALIZED VIEW m AS SELECT id FROM T");
    db.run("REFRESH MATERIALIZED VIEW m");
    db.run("INSERT INTO t VALUES (3, 30)");
    {
        MutexLock lock(db.db->materialized_views->due_mutex);
        EXPECT_EQ(db.db->materialized_views->due, std::set<std::string>{"m"});
    }
    EXPECT_EQ(db.query("SELECT * FROM m").size(), 2u);
}

// A refresh stores its result into the definition whose SQL it ran. Here a
// thread refreshes m without pause while m is dropped and created again
// with the other of two definitions; each new definition's first stored
// result must have its own row count. A refresh takes long enough that a
// DROP and CREATE nearly always fall inside one, and the first result is
// watched for without pause, before the next refresh replaces it.
TEST(SqlMaterializedViews, ARefreshRacingDropAndCreateStoresIntoItsOwnDefinition) {
    SqlDb db;
    db.run("CREATE TABLE t (id INT)");
    std::string rows = "INSERT INTO t VALUES (0)";
    for (int i = 1; i < 20000; ++i) rows += ", (" + std::to_string(i) + ")";
    db.run(rows);
    const struct {
        const char* sql;
        size_t rows;
    } definitions[] = {{"SELECT id FROM t ORDER BY id DESC", 20000},
                       {"SELECT id FROM t WHERE id < 10000 ORDER BY id DESC", 10000}};

    // The definition's SQL and the row count of its stored result, read
    // together; no count before its first refresh.
    const auto current = [&] {
        std::pair<std::string, std::optional<size_t>> seen;
        if (auto view = db.db->materialized_views->definitions.get("m")) {
            (*view)->read([&](const MaterializedView& v) {
                seen.first = v.sql;
                if (v.stored_result) {
                    size_t count = 0;
                    for (const auto& batch : v.stored_result->batches) count += batch->num_rows();
                    seen.second = count;
                }
            });
        }
        return seen;
    };
    db.run(std::string("CREATE MATERIALIZED VIEW m AS ") + definitions[0].sql);
    std::atomic<bool> stop{false};
    std::thread refresher([&] {
        while (!stop) (void)sql::execute_sql(*db.db, "REFRESH MATERIALIZED VIEW m");
    });
    for (int round = 1; round <= 100 && !::testing::Test::HasFailure(); ++round) {
        const auto& definition = definitions[round % 2];
        db.run("DROP MATERIALIZED VIEW m");
        db.run(std::string("CREATE MATERIALIZED VIEW m AS ") + definition.sql);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::pair<std::string, std::optional<size_t>> seen;
        while (!(seen = current()).second && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (!seen.second) {
            ADD_FAILURE() << "round " << round << ": no refresh stored";
            break;
        }
        EXPECT_EQ(seen.second, definition.rows) << "round " << round << ": " << seen.first;
    }
    stop = true;
    refresher.join();
}

}  // namespace
}  // namespace vyk::testing
