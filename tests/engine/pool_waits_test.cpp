// Host threads that flush while SQL statements run on the process-wide pool.
// A flush holds the order of all writes and a store's mutex while it waits
// for pool work, and the statements' pool tasks wait for that order or that
// mutex: the flush must finish its work itself, whatever the pool's workers
// are blocked on, on a pool of any size.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "columnar/kernels/display.hpp"
#include "engine/crud.hpp"
#include "engine/flush.hpp"
#include "engine/sql/execute_sql.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "support/affinity.hpp"
#include "support/deadline.hpp"
#include "support/file_db.hpp"
#include "support/memory_db.hpp"
#include "support/scratch_dir.hpp"
#include "util/library_threads.hpp"
#include "util/thread_pool.hpp"

namespace vyk {
namespace {

using namespace vyk::testing;

class PoolWaitTest : public ScratchDirTest {
protected:
    static bool run(Database& db, const std::string& sql) {
        auto done = sql::execute_sql(db, sql);
        EXPECT_TRUE(done) << sql << ": " << done.error().display();
        return done.has_value();
    }

    static int64_t count(Database& db, const std::string& sql) {
        auto batches = sql::execute_sql(db, sql);
        EXPECT_TRUE(batches) << sql << ": " << batches.error().display();
        if (!batches || batches->empty()) return -1;
        return std::stoll(columnar::format_value(*(*batches)[0]->column(0), 0));
    }

    // One INSERT of `rows` rows of ids from `first` on, each with v = 'v'.
    static std::string insert_rows(int rows, int first = 0) {
        std::string insert = "INSERT INTO s VALUES ";
        for (int i = first; i < first + rows; ++i) insert += (i > first ? ", (" : "(") + std::to_string(i) + ", 'v')";
        return insert;
    }
};

// One thread writes key-value rows and flushes, in a loop, while three run
// statements on the rows of a 40-row SQL table: the statement's work on each
// of the table's shards is a task on the default pool, which waits for the
// order of writes that the flush holds.
TEST_F(PoolWaitTest, FlushesBesideUpdatesAndDeletes) {
    constexpr int kThreads = 3;
    constexpr int kRows = 40;
    // The rows of statement thread t: ids from first(t) to first(t + 1).
    const auto first = [](int t) { return kRows * t / kThreads; };
    struct Case {
        const char* name;
        // What statement thread t runs in turn.
        std::function<std::vector<std::string>(int t)> statements;
        std::string value;  // of every row once the statements ran
    };
    const std::vector<Case> cases = {
        {"UPDATE", [](int) { return std::vector<std::string>{"UPDATE s SET v = 'updated' WHERE id >= 0"}; },
         "updated"},
        // Each thread deletes and writes back rows of its own, so that every
        // DELETE finds rows in most shards.
        {"DELETE",
         [&](int t) {
             const std::string range = std::to_string(first(t)) + " AND id < " + std::to_string(first(t + 1));
             return std::vector<std::string>{"DELETE FROM s WHERE id >= " + range,
                                             insert_rows(first(t + 1) - first(t), first(t))};
         },
         "v"},
    };
    constexpr int kFlushes = 15;
    constexpr int kRowsPerFlush = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = open_file_db(path(c.name));
        ASSERT_TRUE(db);
        ASSERT_TRUE(run(*db, "CREATE TABLE s (id INT, v TEXT)"));
        ASSERT_TRUE(run(*db, insert_rows(kRows)));
        ASSERT_GT(sql::storage_table_names(*db, "s").size(), 1u) << "the statements' shards run on the pool";
        finish_within(c.name, [&] {
            std::atomic<bool> flushing{true};
            std::vector<std::thread> statements;
            for (int t = 0; t < kThreads; ++t) {
                statements.emplace_back([&, t] {
                    const std::vector<std::string> own = c.statements(t);
                    while (flushing.load())
                        for (const std::string& statement : own) EXPECT_TRUE(run(*db, statement));
                });
            }
            for (int round = 0; round < kFlushes; ++round) {
                for (int i = 0; i < kRowsPerFlush; ++i) {
                    const std::string key = "k" + std::to_string(round * kRowsPerFlush + i);
                    EXPECT_TRUE(insert_row(*db, "kv", key, "value"));
                }
                EXPECT_TRUE(flush_table(*db));
            }
            flushing = false;
            for (std::thread& thread : statements) thread.join();
        });
        EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM s WHERE v = '" + c.value + "'"), kRows);
        EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM s"), kRows);
    }
}

// With one CPU the pool has one worker. A writer inserts rows by SQL into a
// growing table, and its threshold flush comes in the middle of a statement,
// while the shards the statement wrote are stale in the columnar cache: a
// query's loads of them queue on the worker, which waits for a shard's
// store, whose mutex the flush holds while it waits for the pool to encode
// the store's log records.
TEST_F(PoolWaitTest, AQueryBesideAnInsertAndFlushOnAPoolOfOne) {
    RestrictedAffinity one_cpu(1);
    ASSERT_TRUE(one_cpu.active());
    // Releasing the only hold stops the process-wide pools, so that the
    // database's first use makes them again under the mask.
    { LibraryThreadsHold hold; }
    auto db = open_file_db(path("db"));
    ASSERT_TRUE(db);
    auto pool = default_pool();
    ASSERT_TRUE(pool);
    ASSERT_EQ((*pool)->thread_count(), 1u);
    pool->reset();
    ASSERT_TRUE(run(*db, "CREATE TABLE s (id INT, v TEXT)"));
    constexpr int kRowsPerStatement = 2400;
    constexpr int kStatements = 30;
    // A flush in every other statement, which stores some 1,200 rows in each
    // shard: from 500 on, a store encodes its log records on the pool.
    tier_of(*db).flush_threshold = 2 * kRowsPerStatement;
    finish_within("a query beside an insert and flush", [&] {
        std::atomic<bool> writing{true};
        std::thread query([&] {
            int64_t seen = 0;
            while (writing.load()) {
                const int64_t rows = count(*db, "SELECT COUNT(*) FROM s");
                EXPECT_GE(rows, seen) << "rows are only added";
                seen = rows;
            }
        });
        for (int statement = 0; statement < kStatements; ++statement)
            EXPECT_TRUE(run(*db, insert_rows(kRowsPerStatement, statement * kRowsPerStatement)));
        EXPECT_TRUE(flush_table(*db));
        writing = false;
        query.join();
    });
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM s"), kStatements * kRowsPerStatement);
}

}  // namespace
}  // namespace vyk
