// Schema statements, DROP TABLE and DELETE on a file-based database when a
// file call fails or a write meets the file-size limit: the answer and the
// state agree, in the session and after a reopen. A CREATE, ALTER or DROP
// TABLE that answers an error leaves the table as it was; one that succeeds
// is seen whole. A dropped table leaves no row and no index behind after a
// reopen, and a table created again under its name starts empty, without
// the old table's indexes. A DELETE that fails
// part-way has deleted the same rows in the session as after the reopen.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "engine/sql/schema/schema_statements.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/scratch_dir.hpp"
#include "util/file.hpp"

namespace vyk::testing {
namespace {

namespace fs = std::filesystem;

// What a reader sees of table t: its columns and its rows in order, or that
// there is no such table; and the names of the indexes defined.
std::string table_state(const SqlDb& db) {
    std::set<std::string> indexes;
    db.db->index_definitions.read([&](const TextMap<IndexDefinition>& definitions) {
        for (const auto& [name, definition] : definitions) indexes.insert(name);
    });
    std::string state;
    for (const std::string& index : indexes) state += "index " + index + "; ";
    auto answer = sql::execute_sql_with_schema(*db.db, "SELECT * FROM t");
    if (!answer) {
        return state + (answer.error().is<err::TableNotFound>() ? "no table" : "error: " + answer.error().display());
    }
    for (const auto& field : answer->schema->fields()) state += field->name() + " ";
    state += "|";
    for (const auto& row : sorted(rows_of(answer->batches))) {
        for (const auto& value : row) state += " " + value;
        state += ";";
    }
    return state;
}

// The rows the storage tables of t hold, whether or not t exists.
size_t stored_rows(const SqlDb& db) {
    size_t rows = 0;
    for (const std::string& storage_table : sql::storage_table_names(*db.db, "t")) {
        auto live = scan_live_rows(*db.db, storage_table);
        EXPECT_TRUE(live) << live.error().display();
        rows += live ? live->size() : 0;
    }
    return rows;
}

std::string values_from(int first, int count) {
    std::string values;
    for (int i = first; i < first + count; ++i) {
        values += (values.empty() ? "" : ", ") + ("(" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
    }
    return values;
}

// Table t (a INT, b TEXT) with `rows` rows, the first half flushed into the
// store's files, the rest in the log and the write tier.
void table_with_rows(SqlDb& db, int rows) {
    db.run("CREATE TABLE t (a INT, b TEXT)");
    const int flushed = rows / 2;
    for (int first = 0; first < rows; first += 500) {
        if (first < flushed && first + 500 > flushed) {
            db.run("INSERT INTO t VALUES " + values_from(first, flushed - first));
            ASSERT_TRUE(flush_table(*db.db));
            db.run("INSERT INTO t VALUES " + values_from(flushed, std::min(first + 500, rows) - flushed));
            continue;
        }
        db.run("INSERT INTO t VALUES " + values_from(first, std::min(500, rows - first)));
    }
}

// A statement under test: answers whether it succeeded.
using Statement = std::function<bool(SqlDb&)>;

Statement sql_text(std::string text) {
    return [text = std::move(text)](SqlDb& db) { return sql::execute_sql(*db.db, text).has_value(); };
}

// The road of vyk_drop_table.
Statement drop_table_call() {
    return [](SqlDb& db) { return sql::execute_drop_table(*db.db, sql::DropTable{"t", false}).has_value(); };
}

class StatementFaultsTest : public ScratchDirTest {
protected:
    void TearDown() override {
        clear_file_fault();
        ScratchDirTest::TearDown();
    }
};

// A statement run while the n-th call of one kind of file operation fails.
struct FaultCase {
    const char* name;  // the test's name
    std::function<void(SqlDb&)> setup;
    Statement statement;
    bool all_or_nothing;  // else it may stop part-way
    // Run once the fault is cleared, whatever the statement answered.
    const char* then = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::vector<FaultCase> fault_cases() {
    const auto empty = [](SqlDb&) {};
    const auto with_rows = [](SqlDb& db) { table_with_rows(db, 6); };
    // Several rows in each storage table, whose deletions are logged one by
    // one.
    const auto with_more_rows = [](SqlDb& db) { table_with_rows(db, 16); };
    const auto with_index = [with_rows](SqlDb& db) {
        with_rows(db);
        db.run("CREATE INDEX i ON t (b)");
    };
    return {
        {"CreateTable", empty, sql_text("CREATE TABLE t (a INT, b TEXT)"), true},
        {"AlterTable", with_rows, sql_text("ALTER TABLE t ADD COLUMN c REAL"), true},
        {"CreateIndex", with_rows, sql_text("CREATE INDEX i ON t (b)"), true},
        {"DropIndex", with_index, sql_text("DROP INDEX t.i"), true},
        {"DropTable", with_rows, sql_text("DROP TABLE t"), true},
        {"DropTableThenCreateItInTheSession", with_rows, sql_text("DROP TABLE t"), true,
         "CREATE TABLE t (a INT, b TEXT)"},
        // An index record the drop could not remove must not become the
        // new table's index (at the reopen, where that table exists).
        {"DropTableWithAnIndexThenCreateItInTheSession", with_index, sql_text("DROP TABLE t"), true,
         "CREATE TABLE t (a INT, b TEXT)"},
        {"Delete", with_more_rows, sql_text("DELETE FROM t WHERE a >= 2"), false},
    };
}

class StatementUnderFaults : public StatementFaultsTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // Runs the case's setup, then its statement with the n-th call of `op`
    // failing (nth 0: none), then its `then`; answers whether the statement
    // succeeded and whether the fault fired.
    std::pair<bool, bool> run(SqlDb& db, FileOp op, uint64_t nth) const {
        const FaultCase& c = GetParam();
        c.setup(db);
        if (nth > 0) inject_file_fault(op, nth, EIO);
        const bool ok = c.statement(db);
        const bool fired = nth > 0 && !file_fault_pending();
        clear_file_fault();
        if (c.then) (void)sql::execute_sql(*db.db, c.then);
        return {ok, fired};
    }
};

// A fault at each file call of the statement in turn, of every kind the
// seam knows: the statement either answers an error and changes nothing, or
// succeeds and is seen whole, in the session and after the reopen. A DELETE
// may stop part-way: the session and the reopen then agree on the rows left.
TEST_P(StatementUnderFaults, WholeOrUndoneInTheSessionAndAfterAReopen) {
    const FaultCase& c = GetParam();
    std::string before;
    {
        SqlDb db(path("before"));
        c.setup(db);
        if (c.then) (void)sql::execute_sql(*db.db, c.then);
        before = table_state(db);
        close_database(std::move(db.db));
    }
    std::string after;
    {
        SqlDb db(path("after"));
        ASSERT_TRUE(run(db, FileOp::Write, 0).first);
        after = table_state(db);
        close_database(std::move(db.db));
    }
    ASSERT_NE(before, after);
    const std::pair<FileOp, const char*> ops[] = {
        {FileOp::Open, "open"},       {FileOp::Read, "read"},     {FileOp::Write, "write"},
        {FileOp::Sync, "fsync"},      {FileOp::Truncate, "truncation"},
        {FileOp::Rename, "rename"},   {FileOp::Remove, "removal"}, {FileOp::MakeDirectory, "directory making"},
    };
    for (const auto& [op, op_name] : ops) {
        bool fired = true;
        for (uint64_t nth = 1; fired; ++nth) {
            SCOPED_TRACE(std::string(op_name) + " " + std::to_string(nth) + " fails");
            ASSERT_LT(nth, 400u) << "the fault keeps firing";
            const std::string dir = path("db");
            SqlDb db(dir);
            bool ok = false;
            std::tie(ok, fired) = run(db, op, nth);
            const std::string in_session = table_state(db);
            db.reopen();
            const std::string reopened = table_state(db);
            EXPECT_EQ(in_session, reopened) << (ok ? "succeeded" : "failed");
            if (c.all_or_nothing) {
                EXPECT_EQ(reopened, ok ? after : before);
            }
            if (reopened.ends_with("no table")) {
                EXPECT_EQ(stored_rows(db), 0u);
            }
            close_database(std::move(db.db));
            fs::remove_all(dir);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Statements, StatementUnderFaults, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A write that meets the file-size limit, which takes what fits of a write
// and refuses the rest.
TEST_F(StatementFaultsTest, AWriteBeyondTheFileSizeLimitLeavesTheStatementWholeOrUndone) {
    constexpr int kRows = 2000;
    // Undone: the statement fails and changes nothing; Done: the drop
    // succeeds and leaves nothing; Agreed: the statement fails, having done
    // what the session and the reopen agree on.
    enum class Outcome { Undone, Done, Agreed };
    struct Case {
        const char* name;
        bool with_rows;  // t of kRows rows; else only a table that fills the schema log
        Statement statement;
        // The file whose size, plus `slack`, is the limit; none: one byte.
        const char* sized_by;
        uint64_t slack;
        Outcome outcome;
    };
    const std::string schemas_log = "wos/__meta___schemas.wal";
    const Case cases[] = {
        {"a drop whose record cannot be written", true, sql_text("DROP TABLE t"), nullptr, 0, Outcome::Undone},
        {"a drop whose deletions outgrow the log", true, sql_text("DROP TABLE t"), "wal.log", 100, Outcome::Done},
        {"vyk_drop_table with deletions that outgrow the log", true, drop_table_call(), "wal.log", 100,
         Outcome::Done},
        {"a DELETE that outgrows the log", true, sql_text("DELETE FROM t WHERE a >= 0"), "wal.log", 20000,
         Outcome::Agreed},
        {"a CREATE TABLE whose record cannot be written", false, sql_text("CREATE TABLE t (a INT, b TEXT)"),
         schemas_log.c_str(), 1, Outcome::Undone},
        {"an ALTER TABLE whose record cannot be written", true, sql_text("ALTER TABLE t ADD COLUMN c REAL"),
         schemas_log.c_str(), 1, Outcome::Undone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = path("db");
        SqlDb db(dir);
        // A schema record of some length, so that the records written later
        // are what the limit refuses, not the small logs of new tables.
        db.run("CREATE TABLE pad (" + std::string("a_long_column_name_0 INT, a_long_column_name_1 INT, ") +
               "a_long_column_name_2 INT, a_long_column_name_3 INT, a_long_column_name_4 INT)");
        if (c.with_rows) table_with_rows(db, kRows);
        const std::string before = table_state(db);
        const uint64_t limit = c.sized_by ? fs::file_size(dir + "/" + c.sized_by) + c.slack : 1;
        bool ok = false;
        with_file_size_limit(limit, [&] { ok = c.statement(db); });
        const std::string in_session = table_state(db);
        db.reopen();
        const std::string reopened = table_state(db);
        EXPECT_EQ(in_session, reopened);
        switch (c.outcome) {
            case Outcome::Undone:
                EXPECT_FALSE(ok);
                EXPECT_EQ(reopened, before);
                break;
            case Outcome::Done:
                EXPECT_TRUE(ok);
                EXPECT_EQ(reopened, "no table");
                EXPECT_EQ(stored_rows(db), 0u);
                break;
            case Outcome::Agreed:
                EXPECT_FALSE(ok);
                break;
        }
        close_database(std::move(db.db));
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace vyk::testing
