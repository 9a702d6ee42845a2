// Views and materialized views through execute_sql: the statements, their
// answers and error texts, the stored results of materialized views, and
// queries over plain views.
#include <gtest/gtest.h>

#include "sql/interface/sql_fixture.hpp"
#include "engine/sql/view_statements.hpp"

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
    // The stored result answers, whatever the rest of the SELECT says.
    EXPECT_EQ(db.query("SELECT id FROM m WHERE x > 15"), (Rows{{"1", "10"}, {"2", "20"}}));
    EXPECT_EQ(db.query("REFRESH MATERIALIZED VIEW M"), kOne);
    EXPECT_EQ(db.query("SELECT * FROM m").size(), 3u);

    // A refresh that fails keeps the older result.
    EXPECT_EQ(db.query("CREATE MATERIALIZED VIEW bad AS SELECT * FROM missing"), kOne);
    EXPECT_FALSE(sql::execute_sql(*db.db, "REFRESH MATERIALIZED VIEW bad"));

    EXPECT_EQ(db.query("DROP MATERIALIZED VIEW m"), kOne);
    EXPECT_FALSE(sql::execute_sql(*db.db, "SELECT * FROM m"));
}

TEST_F(SqlViews, RefreshEveryZeroNeverAnswersAndSixtyDoes) {
    db.run("CREATE MATERIALIZED VIEW never REFRESH EVERY 0 AS SELECT id FROM t");
    db.run("CREATE MATERIALIZED VIEW minute REFRESH EVERY 60 AS SELECT id FROM t");
    db.run("CREATE TABLE never (id INT)");  // what a stale read falls through to
    db.run("REFRESH MATERIALIZED VIEW never");
    db.run("REFRESH MATERIALIZED VIEW minute");
    EXPECT_EQ(db.query("SELECT id FROM never"), Rows{});
    EXPECT_EQ(db.query("SELECT id FROM minute").size(), 2u);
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
        std::lock_guard lock(db.db->materialized_views->due_mutex);
        EXPECT_EQ(db.db->materialized_views->due, std::set<std::string>{"m"});
    }
    EXPECT_EQ(db.query("SELECT * FROM m").size(), 2u);
}

}  // namespace
}  // namespace vyk::testing
