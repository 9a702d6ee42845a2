// ALTER TABLE over rows written before it: sequences of statements run on
// the engine and on SQLite, whose table must read the same after each step.
#include <gtest/gtest.h>

#include <memory>

#include "engine/close.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "sql/interface/sqlite_reference.hpp"
#include "support/scratch_dir.hpp"

namespace vyk::testing {
namespace {

struct AlterCase {
    const char* name;
    std::vector<std::string> statements;  // on table w; each step is then compared
};

const AlterCase kCases[] = {
    {"RenameThenAdd",
     {"CREATE TABLE w (a INT, b INT, c INT)", "INSERT INTO w VALUES (1, 2, 3)", "ALTER TABLE w RENAME COLUMN b TO c2",
      "ALTER TABLE w ADD COLUMN z INT", "UPDATE w SET c = 30", "INSERT INTO w VALUES (2, 5, 6, 7)",
      "UPDATE w SET z = 9 WHERE a = 1"}},
    {"DropThenAddOfTheSameType",
     {"CREATE TABLE w (a INT, b TEXT, c TEXT)", "INSERT INTO w VALUES (1, 'bee', 'sea')", "ALTER TABLE w DROP COLUMN b",
      "ALTER TABLE w ADD COLUMN d TEXT", "INSERT INTO w VALUES (2, 'p', 'q')", "UPDATE w SET d = 'dd' WHERE a = 1"}},
    {"DroppedLastColumnNeverResurfaces",
     {"CREATE TABLE w (a INT, b TEXT)", "INSERT INTO w VALUES (1, 'gone')", "ALTER TABLE w DROP COLUMN b",
      "ALTER TABLE w ADD COLUMN note TEXT", "ALTER TABLE w ADD COLUMN b TEXT", "INSERT INTO w VALUES (2, 'n', 'b2')",
      "UPDATE w SET note = 'kept' WHERE a = 1"}},
    {"RenamesThatSwapNames",
     {"CREATE TABLE w (a INT, b INT, c INT)", "INSERT INTO w VALUES (1, 2, 3)", "ALTER TABLE w RENAME COLUMN b TO t",
      "ALTER TABLE w RENAME COLUMN c TO b", "ALTER TABLE w RENAME COLUMN t TO c", "INSERT INTO w VALUES (4, 5, 6)",
      "UPDATE w SET b = 33 WHERE a = 1"}},
    {"RowsOfEveryGeneration",
     {"CREATE TABLE w (a INT, b TEXT, c INT)", "INSERT INTO w VALUES (1, 'x', 10)", "ALTER TABLE w ADD COLUMN d INT",
      "INSERT INTO w VALUES (2, 'y', 20, 200)", "ALTER TABLE w DROP COLUMN b", "INSERT INTO w VALUES (3, 30, 300)",
      "ALTER TABLE w RENAME COLUMN c TO b", "ALTER TABLE w ADD COLUMN c TEXT", "INSERT INTO w VALUES (4, 40, 400, 'z')",
      "ALTER TABLE w DROP COLUMN d", "UPDATE w SET c = 'all'", "DELETE FROM w WHERE b = 20",
      "INSERT INTO w VALUES (5, 50, 'w')"}},
};

class AlterHistory : public ::testing::TestWithParam<AlterCase> {};

TEST_P(AlterHistory, ReadsAsTheIndependentModel) {
    SqlDb engine;
    SqliteReference model;
    for (const std::string& statement : GetParam().statements) {
        engine.run(statement);
        model.rows(statement);
        EXPECT_EQ(sorted(engine.query("SELECT * FROM w")), sorted(model.rows("SELECT * FROM w"))) << "after " << statement;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, AlterHistory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AlterCase>& info) { return info.param.name; });

// The column ids live in the catalogue's schema record: a reopened database
// maps the rows written before it as the open one did.
class AlterAcrossReopen : public ScratchDirTest {};

TEST_F(AlterAcrossReopen, RowsKeepTheirColumns) {
    SqlDb engine(path("db"));
    engine.run("CREATE TABLE w (a INT, b TEXT, c TEXT)");
    engine.run("INSERT INTO w VALUES (1, 'bee', 'sea')");
    engine.run("ALTER TABLE w DROP COLUMN b");
    engine.run("ALTER TABLE w ADD COLUMN d TEXT");
    engine.reopen();
    EXPECT_EQ(engine.query("SELECT * FROM w"), (Rows{{"1", "sea", "NULL"}}));
    engine.run("ALTER TABLE w ADD COLUMN e TEXT");
    engine.run("INSERT INTO w VALUES (2, 'c2', 'd2', 'e2')");
    EXPECT_EQ(sorted(engine.query("SELECT * FROM w")), (Rows{{"1", "sea", "NULL", "NULL"}, {"2", "c2", "d2", "e2"}}));
    close_database(std::move(engine.db));
}

}  // namespace
}  // namespace vyk::testing
