#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/schedule_executor.hpp"
#include "automation/scheduler_thread.hpp"
#include "cron/cron_test_time.hpp"
#include "engine/database.hpp"
#include "support/eventually.hpp"
#include "support/memory_db.hpp"

namespace vyk {
namespace {

using namespace std::chrono_literals;
using cron::at;
using testing::open_memory_db;

Schedule schedule(std::string name, std::string cron_expr, std::vector<std::string> sql_body, bool enabled = true) {
    Schedule s;
    s.name = std::move(name);
    s.cron_expr = std::move(cron_expr);
    s.sql_body = std::move(sql_body);
    s.enabled = enabled;
    return s;
}

// The statements a database's schedules ran, in order; a text starting with
// "FAIL" fails.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> ran;

    Status run(std::string_view sql) {
        std::lock_guard lock(mutex);
        ran.emplace_back(sql);
        if (sql.starts_with("FAIL")) return fail(err::SqlExecution{"no such thing", "here"});
        return {};
    }
    std::vector<std::string> statements() {
        std::lock_guard lock(mutex);
        return ran;
    }
};

// An in-memory database whose scheduler records its statements, and a tick
// driven by a clock that the test sets.
class SchedulerTickTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = open_memory_db();
    Recorder recorder;
    std::chrono::system_clock::time_point now = at("2024-01-01 00:00:00");
    StopSignal stop;
    std::optional<SchedulerTick> ticker;

    void SetUp() override {
        db->scheduler->write([&](ScheduleExecutor& executor) {
            executor.run_statement = [this](Database&, std::string_view sql) { return recorder.run(sql); };
            ticker.emplace(executor.schedules, [this] { return now; });
        });
    }

    void add(Schedule s) {
        db->scheduler->write([&](ScheduleExecutor& executor) { ASSERT_TRUE(register_schedule(executor, std::move(s))); });
    }

    // One tick at `instant`; answers what it wrote to standard error.
    std::string tick_at(std::string_view instant, std::chrono::milliseconds past = 0ms) {
        now = at(std::string(instant)) + past;
        ::testing::internal::CaptureStderr();
        ticker->run(*db, *db->scheduler, stop);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(SchedulerTickTest, AnOccurrenceRunsOnceThoughTwoTicksSeeIt) {
    add(schedule("hourly", "@hourly", {"INSERT 1"}));
    // 10:00:00 is due from 09:59:58 on; ticks a second apart see it twice.
    const struct {
        const char* instant;
        std::chrono::milliseconds past;
        size_t runs;
    } ticks[] = {
        {"2024-01-01 09:59:57", 900ms, 0},  {"2024-01-01 09:59:58", 300ms, 1}, {"2024-01-01 09:59:59", 300ms, 1},
        {"2024-01-01 10:00:00", 300ms, 1},  {"2024-01-01 10:59:58", 500ms, 2}, {"2024-01-01 10:59:59", 999ms, 2},
    };
    for (const auto& t : ticks) {
        EXPECT_EQ(tick_at(t.instant, t.past), "");
        EXPECT_EQ(recorder.statements().size(), t.runs) << t.instant;
    }
}

TEST_F(SchedulerTickTest, AnEverySecondScheduleRunsOnEachTick) {
    add(schedule("each", "* * * * * *", {"a", "b"}));
    tick_at("2024-01-01 00:00:00", 100ms);
    tick_at("2024-01-01 00:00:01", 150ms);
    tick_at("2024-01-01 00:00:01", 900ms);  // the same occurrence, 00:00:02
    tick_at("2024-01-01 00:00:02", 950ms);
    EXPECT_EQ(recorder.statements(), (std::vector<std::string>{"a", "b", "a", "b", "a", "b"}));
}

TEST_F(SchedulerTickTest, WritesItsTwoLines) {
    add(schedule("bad", "* * * * *", {"x"}));
    add(schedule("fails", "* * * * * *", {"first", "FAIL second", "third"}));
    std::string first = tick_at("2024-01-01 00:00:00");
    std::string second = tick_at("2024-01-01 00:00:01");
    const std::string invalid = "[Scheduler] Invalid cron expression for 'bad': Invalid expression: Invalid cron expression.\n";
    const std::string failed =
        "[Scheduler] Failed to execute schedule 'fails': invalid operation: Failed to execute schedule 'fails': "
        "SQL execution error: no such thing\nContext: here\nContext: FAIL second\n";
    for (const std::string& out : {first, second}) {
        EXPECT_NE(out.find(invalid), std::string::npos) << out;
        EXPECT_NE(out.find(failed), std::string::npos) << out;
        EXPECT_EQ(out.size(), invalid.size() + failed.size()) << out;
    }
    // The text after the failing one never runs.
    EXPECT_EQ(recorder.statements(), (std::vector<std::string>{"first", "FAIL second", "first", "FAIL second"}));
}

TEST_F(SchedulerTickTest, QuietCases) {
    add(schedule("disabled", "not an expression", {"x"}, false));
    add(schedule("past", "0 0 0 1 1 * 2020", {"x"}));
    add(schedule("empty", "* * * * * *", {}));
    add(schedule("later", "0 0 12 * * *", {"x"}));
    EXPECT_EQ(tick_at("2024-01-01 00:00:00"), "");
    EXPECT_EQ(tick_at("2024-01-01 00:00:01"), "");
    EXPECT_TRUE(recorder.statements().empty());
}

TEST_F(SchedulerTickTest, AStopRequestEndsTheTickBeforeItsNextSchedule) {
    add(schedule("a", "* * * * * *", {"a"}));
    add(schedule("b", "* * * * * *", {"b"}));
    stop.request();
    tick_at("2024-01-01 00:00:00");
    EXPECT_TRUE(recorder.statements().empty());
}

TEST(ScheduleExecutorTest, ExecuteSchedule) {
    auto db = open_memory_db();
    Recorder recorder;
    db->scheduler->write([&](ScheduleExecutor& executor) {
        executor.run_statement = [&](Database&, std::string_view sql) { return recorder.run(sql); };
        ASSERT_TRUE(register_schedule(executor, schedule("s", "@daily", {"old"})));
        ASSERT_TRUE(register_schedule(executor, schedule("s", "@daily", {"new"})));  // the last one stays
        ASSERT_TRUE(register_schedule(executor, schedule("off", "@daily", {"x"}, false)));

        EXPECT_TRUE(execute_schedule(executor, "s", *db));
        EXPECT_TRUE(execute_schedule(executor, "off", *db));
        auto missing = execute_schedule(executor, "nope", *db);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().display(), "invalid operation: Schedule 'nope' not found\nContext: EXECUTE SCHEDULE");
    });
    EXPECT_EQ(recorder.statements(), std::vector<std::string>{"new"});
}

// A runner whose statements wait until the test lets them go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    size_t entered = 0;
    bool open = false;

    void pass() {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_entered(size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    size_t entries() {
        std::lock_guard lock(mutex);
        return entered;
    }
};

class SchedulerThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = open_memory_db();
    Gate gate;

    void start(std::vector<Schedule> schedules) {
        db->scheduler->write([&](ScheduleExecutor& executor) {
            executor.run_statement = [this](Database&, std::string_view) {
                gate.pass();
                return Status{};
            };
            for (Schedule& s : schedules) ASSERT_TRUE(register_schedule(executor, std::move(s)));
        });
        ASSERT_TRUE(start_scheduler(db->scheduler, db));
        ASSERT_TRUE(start_scheduler(db->scheduler, db));  // a second start does nothing
    }
};

TEST_F(SchedulerThreadTest, StopWaitsForTheStatementUnderWayAndRunsNothingAfter) {
    start({schedule("a", "* * * * * *", {"a"}), schedule("b", "* * * * * *", {"b"})});
    gate.wait_entered(1);
    const std::shared_ptr<StopSignal> stop = db->scheduler->read([](const ScheduleExecutor& executor) {
        return executor.handle.read([](const std::optional<SchedulerHandle>& handle) { return handle->stop; });
    });
    std::thread closer([&] { db->scheduler->read([](const ScheduleExecutor& executor) { stop_scheduler(executor); }); });
    // The closer has asked for the stop (the thread is still held by the
    // gate). The handle is gone a moment before the request: waiting for
    // that instead let the tick see no stop and start the second schedule.
    ASSERT_TRUE(testing::eventually([&] { return stop->requested(); }));
    gate.release();
    closer.join();
    EXPECT_EQ(gate.entries(), 1u);  // the second due schedule never started
}

TEST_F(SchedulerThreadTest, DroppingTheDatabaseStopsAnIdleScheduler) {
    start({});
    std::weak_ptr<Database> weak = db;
    // A tick may hold the database for a moment; the last release then
    // falls to the scheduler thread, which detaches itself.
    db.reset();
    EXPECT_TRUE(testing::eventually([&] { return weak.expired(); }));
}

// When the scheduler thread holds the last reference, the database's
// teardown runs on that thread, which must not wait for itself.
TEST_F(SchedulerThreadTest, TheLastReleaseOnTheSchedulerThreadDetachesIt) {
    start({schedule("a", "* * * * * *", {"a"})});
    gate.wait_entered(1);
    std::weak_ptr<Database> weak = db;
    db.reset();
    EXPECT_FALSE(weak.expired());  // the tick under way holds it
    gate.release();
    EXPECT_TRUE(testing::eventually([&] { return weak.expired(); }));
    EXPECT_EQ(gate.entries(), 1u);
}

}  // namespace
}  // namespace vyk
