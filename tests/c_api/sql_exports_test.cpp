// vyk_execute_sql and vyk_drop_table, called as a host calls them.
#include <gtest/gtest.h>

#include "c_api/frame.hpp"
#include "vyk.h"

namespace vyk {
namespace {

class SqlExportsTest : public ::testing::Test {
protected:
    DatabaseHandle* handle = vyk_open_in_memory();

    ~SqlExportsTest() override { vyk_close(handle); }

    // The row count, or SIZE_MAX when the status is not 0.
    size_t rows(const char* sql) {
        size_t n = SIZE_MAX;
        const int32_t status = vyk_execute_sql(handle, sql, &n);
        EXPECT_EQ(status, 0) << sql;
        return status == 0 ? n : SIZE_MAX;
    }
};

TEST_F(SqlExportsTest, RowCounts) {
    EXPECT_EQ(rows("CREATE TABLE t (id INT, name TEXT)"), 1u);
    EXPECT_EQ(rows("SELECT id FROM t"), 0u);
    EXPECT_EQ(rows("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"), 1u);
    EXPECT_EQ(rows("SELECT id, name FROM t"), 3u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), 1u);
    EXPECT_EQ(rows("UPDATE t SET name = 'z' WHERE id > 1"), 1u);
    EXPECT_EQ(rows("SELECT id FROM t WHERE name = 'z'"), 2u);
    EXPECT_EQ(rows("DELETE FROM t WHERE id = 1"), 1u);
    EXPECT_EQ(rows("SELECT id FROM t"), 2u);
    EXPECT_EQ(rows(" ; "), 0u);
}

TEST_F(SqlExportsTest, Failures) {
    size_t n = 77;
    EXPECT_EQ(vyk_execute_sql(handle, "SELEC 1", &n), -3);
    EXPECT_EQ(vyk_execute_sql(handle, "SELECT a FROM missing", &n), -3);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(vyk_execute_sql(nullptr, "SELECT 1", &n), -1);
    EXPECT_EQ(vyk_execute_sql(handle, nullptr, &n), -1);
    EXPECT_EQ(vyk_execute_sql(handle, "SELECT 1", nullptr), -1);
    EXPECT_EQ(vyk_execute_sql(handle, "SELECT '\xff'", &n), -2);
}

TEST_F(SqlExportsTest, DropTableTakesTheNameAsAName) {
    rows("CREATE TABLE a (x INT)");
    rows("CREATE TABLE b (x INT)");
    rows("CREATE TABLE y (x INT)");
    EXPECT_EQ(vyk_drop_table(handle, "a, b"), -3);
    EXPECT_EQ(vyk_drop_table(handle, "x; DROP TABLE y"), -3);
    EXPECT_EQ(vyk_table_exists(handle, "a"), 1);
    EXPECT_EQ(vyk_table_exists(handle, "b"), 1);
    EXPECT_EQ(vyk_table_exists(handle, "y"), 1);
    EXPECT_EQ(vyk_drop_table(handle, "a"), 0);
    EXPECT_EQ(vyk_table_exists(handle, "a"), 0);
    EXPECT_EQ(vyk_drop_table(handle, "a"), -3);
    EXPECT_EQ(vyk_drop_table(handle, nullptr), -1);
    EXPECT_EQ(vyk_drop_table(handle, "\xff"), -2);
}

// vyk_drop_table resolves a name as statements do: exactly, else the one
// table equal to it but for case; two such tables refuse it.
TEST_F(SqlExportsTest, DropTableResolvesLetterCaseAsStatementsDo) {
    rows("CREATE TABLE Ab (x INT)");
    rows("CREATE TABLE ab (x INT)");
    rows("INSERT INTO Ab VALUES (1)");
    EXPECT_EQ(vyk_drop_table(handle, "AB"), -3);
    EXPECT_EQ(vyk_table_exists(handle, "Ab"), 1);
    EXPECT_EQ(vyk_table_exists(handle, "ab"), 1);
    EXPECT_EQ(vyk_drop_table(handle, "ab"), 0);
    EXPECT_EQ(vyk_table_exists(handle, "Ab"), 1);
    EXPECT_EQ(rows("SELECT x FROM AB"), 1u);
    EXPECT_EQ(vyk_drop_table(handle, "aB"), 0);
    EXPECT_EQ(vyk_table_exists(handle, "Ab"), 0);
}

// A name that is exactly a view's is the view, which vyk_drop_table
// refuses, whatever table a name of another case holds.
TEST_F(SqlExportsTest, DropTableRefusesTheNameOfAView) {
    rows("CREATE TABLE t (id INT, v INT)");
    rows("CREATE TABLE V (id INT, v INT)");
    rows("CREATE VIEW v AS SELECT id, v FROM t");
    EXPECT_EQ(vyk_drop_table(handle, "v"), -3);
    EXPECT_EQ(vyk_table_exists(handle, "V"), 1);
    rows("DROP VIEW v");
    EXPECT_EQ(vyk_drop_table(handle, "v"), 0);
    EXPECT_EQ(vyk_table_exists(handle, "V"), 0);
}

}  // namespace
}  // namespace vyk
