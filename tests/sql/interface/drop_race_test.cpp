// DROP TABLE racing the writes to its table: statements that began before
// the drop are ordered before it and their rows go with the table, those
// after it find no table, and a table created again under the name starts
// without the old one's rows. What the host wrote under the names of the
// storage tables with key-value calls is the host's: the drop removes the
// rows it finds, and a table created again keeps what came after.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/crud.hpp"
#include "engine/scan.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "sql/interface/sql_fixture.hpp"

namespace vyk::testing {
namespace {

using namespace std::chrono_literals;

// Threads that repeat a step until they end; the main thread can hold them
// between two steps to look at the database while no step runs.
class Writers {
public:
    using Step = std::function<void(int thread, uint64_t step)>;

    Writers(int count, Step step) : step_(std::move(step)) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { run(i); });
    }
    ~Writers() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            held_ = false;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // Returns once every thread waits between two steps.
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return waiting_ == threads_.size(); }));
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    // Returns once the threads have taken `steps` more steps.
    void wait_for_steps(uint64_t steps) {
        std::unique_lock lock(mutex_);
        const uint64_t target = steps_ + steps;
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return steps_ >= target; }));
    }

private:
    void run(int thread) {
        for (uint64_t step = 0;; ++step) {
            {
                std::unique_lock lock(mutex_);
                if (held_) {
                    ++waiting_;
                    changed_.notify_all();
                    changed_.wait(lock, [&] { return !held_; });
                    --waiting_;
                }
                if (ending_) return;
            }
            step_(thread, step);
            {
                std::lock_guard lock(mutex_);
                ++steps_;
            }
            changed_.notify_all();
        }
    }

    Step step_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = true;  // until the first release
    bool ending_ = false;
    size_t waiting_ = 0;
    uint64_t steps_ = 0;
    std::vector<std::thread> threads_;
};

// The rows that t's storage tables hold, whether or not t exists.
size_t stored_rows(const Database& db) {
    size_t rows = 0;
    for (const std::string& storage_table : sql::storage_table_names(db, "t")) {
        auto live = scan_live_rows(db, storage_table);
        EXPECT_TRUE(live) << live.error().display();
        rows += live ? live->size() : 0;
    }
    return rows;
}

constexpr int kRounds = 60;

// INSERTs and UPDATEs run while the table is dropped and created again,
// round after round. Once the drop has answered and the writers are held,
// no row is left: a statement that found the table before the drop wrote
// every row before the drop removed them, and one that came after found no
// table.
TEST(DropRace, StatementsThatBeganBeforeTheDropLoseTheirRowsWithIt) {
    SqlDb db;
    db.run("CREATE TABLE t (a INT, b TEXT)");
    Writers writers(3, [&](int thread, uint64_t step) {
        if (step % 3 == 2) {
            (void)sql::execute_sql(*db.db, "UPDATE t SET b = 'updated' WHERE a >= 0");
            return;
        }
        std::string values;
        for (int i = 0; i < 5; ++i) {
            const uint64_t key = (uint64_t(thread) << 40) + step * 8 + uint64_t(i);
            values += (values.empty() ? "(" : ", (") + std::to_string(key) + ", 'inserted')";
        }
        (void)sql::execute_sql(*db.db, "INSERT INTO t VALUES " + values);
    });
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writers.release();
        writers.wait_for_steps(12);
        EXPECT_EQ(db.count("DROP TABLE t"), 1);
        writers.hold();
        EXPECT_EQ(stored_rows(*db.db), 0u);
        db.run("CREATE TABLE t (a INT, b TEXT)");
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM t"), 0);
    }
}

// Key-value writes into the storage tables of a table being dropped: the
// drop takes the table's rows with it whatever the writers do, and a table
// created again under its name leaves alone what they wrote.
TEST(DropRace, KeyValueWritesIntoTheStorageTablesLeaveTheTablesRowsToTheDrop) {
    constexpr std::string_view kHostValue = "not a stored row";
    SqlDb db;
    db.run("CREATE TABLE t (a INT, b TEXT)");
    const std::vector<std::string> storage_tables = sql::storage_table_names(*db.db, "t");
    Writers writers(2, [&](int thread, uint64_t step) {
        const std::string& table = storage_tables[step % storage_tables.size()];
        // Few keys, rewritten over and over: the rows stay few however
        // fast the writers go.
        const std::string key = std::to_string(thread) + ":" + std::to_string(step % 64);
        (void)insert_row(*db.db, table, key, kHostValue);
    });
    // The values the storage tables hold, by table and key.
    const auto stored = [&] {
        std::map<std::string, std::string> rows;
        for (const std::string& table : storage_tables) {
            auto live = scan_live_rows(*db.db, table);
            EXPECT_TRUE(live) << live.error().display();
            if (!live) continue;
            for (const LiveRow& row : *live) rows[table + "/" + row.key] = std::string(row.value.bytes);
        }
        return rows;
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        db.run("INSERT INTO t VALUES (1, 'one')");
        writers.release();
        writers.wait_for_steps(8);
        EXPECT_EQ(db.count("DROP TABLE t"), 1);
        writers.hold();
        const std::map<std::string, std::string> left = stored();
        for (const auto& [row, value] : left) EXPECT_EQ(value, kHostValue) << row;
        db.run("CREATE TABLE t (a INT, b TEXT)");
        EXPECT_EQ(stored(), left);
    }
}

}  // namespace
}  // namespace vyk::testing
