// The threads of a file-based database that run SQL: the cron scheduler over
// the schedules loaded at open, and the materialized-view refresher.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "catalog/loaders.hpp"
#include "engine/close.hpp"
#include "engine/constructors.hpp"
#include "engine/sql/statement_runner.hpp"
#include "engine/flush.hpp"
#include "engine/sql/execute_sql.hpp"
#include "storage/native_wos/backend.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"
#include "support/threads.hpp"

namespace vyk {
namespace {

using namespace std::chrono;

class FileAutomationTest : public testing::ScratchDirTest {
protected:
    std::string db_dir() const { return path("db"); }

    std::shared_ptr<Database> open() {
        auto db = open_database(db_dir(), run_sql_statement);
        EXPECT_TRUE(db.has_value()) << db.error().display();
        return db ? *db : nullptr;
    }

    static size_t rows(Database& db, std::string_view query) {
        auto batches = sql::execute_sql(db, query);
        EXPECT_TRUE(batches) << batches.error().display();
        size_t n = 0;
        for (const auto& batch : batches.value_or(sql::Batches{})) n += batch->num_rows();
        return n;
    }

    // Writes a database with table t and one schedule record, as a catalogue
    // holds it; the next open runs it.
    void write_schedule(const std::string& cron_expr, const std::string& sql) {
        {
            auto db = open();
            EXPECT_TRUE(sql::execute_sql(*db, "CREATE TABLE t (n INT)"));
            auto& native = *std::get<std::shared_ptr<NativeWosBackend>>(db->secondary_wos->store);
            const std::string record = R"({"name":"job","cron_expr":")" + cron_expr + R"(","sql_body":[")" + sql +
                                       R"("],"enabled":true,"created_at":1,"last_run":null,"next_run":null})";
            EXPECT_TRUE(native_wos_insert(native, kSchedulesTable, "job", make_shared_bytes(record)));
            EXPECT_TRUE(flush_table(*db));
        }
    }

    std::shared_ptr<Database> open_with_schedule(const std::string& cron_expr, const std::string& sql) {
        write_schedule(cron_expr, sql);
        return open();
    }
};

// Occurrences every other second, ticks every second: each occurrence is
// seen by two ticks and must run once.
TEST_F(FileAutomationTest, AScheduleRunsOncePerOccurrence) {
    write_schedule("*/2 * * * * *", "INSERT INTO t VALUES (1)");
    // The scheduler starts inside open: its first tick may come before open
    // returns.
    const auto start = system_clock::now();
    auto db = open();
    auto runs = [&] { return db->metrics->value(Counter::insert_count); };
    ASSERT_TRUE(testing::eventually([&] { return runs() >= 3; }));
    const uint64_t ran = runs();
    const auto end = system_clock::now();
    close_database(std::move(db));
    // A tick at t runs the occurrence T when T - 2 < t < T, so the runs
    // between `start` and `end` are of even seconds T with start < T < end + 2.
    const auto first = floor<seconds>(start).time_since_epoch().count() + 1;
    const auto last = ceil<seconds>(end).time_since_epoch().count() + 1;
    uint64_t occurrences = 0;
    for (auto s = first; s <= last; ++s) occurrences += s % 2 == 0;
    EXPECT_LE(ran, occurrences);
}

TEST_F(FileAutomationTest, CloseWhileAScheduleRunsStopsItForGood) {
    auto db = open_with_schedule("* * * * * *", "INSERT INTO t VALUES (1)");
    ASSERT_TRUE(testing::eventually([&] { return rows(*db, "SELECT n FROM t") >= 1; }));
    std::weak_ptr<Database> weak = db;
    close_database(std::move(db));
    EXPECT_TRUE(weak.expired());  // torn down on this thread: nothing of it runs any more
}

TEST_F(FileAutomationTest, AWriteMarksAViewThatTheRefresherRenews) {
    auto db = open();
    ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE Items (n INT)"));
    ASSERT_TRUE(sql::execute_sql(*db, "CREATE MATERIALIZED VIEW counted AS SELECT n FROM Items"));
    ASSERT_TRUE(sql::execute_sql(*db, "REFRESH MATERIALIZED VIEW counted"));
    EXPECT_EQ(rows(*db, "SELECT * FROM counted"), 0u);
    ASSERT_TRUE(sql::execute_sql(*db, "INSERT INTO Items VALUES (1), (2)"));
    EXPECT_TRUE(testing::eventually([&] { return rows(*db, "SELECT * FROM counted") == 2; }));
}

TEST_F(FileAutomationTest, OpenAndCloseLeaveNoThreadBehind) {
    close_database(open());  // starts the process-wide pieces once
    // A thread of that first database may still be ending: whether it has
    // ended by the end does not matter.
    const auto before = testing::thread_ids();
    for (int i = 0; i < 50; ++i) close_database(open());
    // The background worker, detached, may take a moment to end.
    EXPECT_TRUE(testing::eventually([&] { return testing::threads_started_since(before) == 0; }))
        << testing::threads_started_since(before) << " threads outlived their database";
}

}  // namespace
}  // namespace vyk
