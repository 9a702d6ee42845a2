// Statements racing the schema statements on their table. Against DROP
// TABLE: statements that began before the drop are ordered before it and
// their rows go with the table, those after it find no table, and a table
// created again under the name starts without the old one's rows. What the
// host wrote under the names of the storage tables with key-value calls is
// the host's: the drop removes the rows it finds, and a table created again
// keeps what came after. Against any schema change: a statement runs wholly
// on the table as it was before the change or wholly on the table after it,
// never with the columns of one and the rows of the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/scan.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "support/deadline.hpp"
#include "support/scratch_dir.hpp"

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
// drop takes the table's rows with it whatever the writers do, and what
// they wrote stays theirs: the table is not created again over it.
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
        if (!left.empty()) {
            EXPECT_TRUE(db.error("CREATE TABLE t (a INT, b TEXT)").is<err::Storage>());
            EXPECT_EQ(stored(), left);
            for (const std::string& table : storage_tables) {
                std::vector<std::string> keys;
                auto live = scan_live_rows(*db.db, table);
                ASSERT_TRUE(live) << live.error().display();
                for (const LiveRow& row : *live) keys.push_back(row.key);
                ASSERT_TRUE(delete_keys(*db.db, table, keys));
            }
        }
        db.run("CREATE TABLE t (a INT, b TEXT)");
        EXPECT_TRUE(stored().empty());
    }
}

enum class Storage { Memory, Files };

std::string storage_name(Storage storage) { return storage == Storage::Memory ? "Memory" : "Files"; }

// A race runs rounds for a short while, and a few rounds however slow the
// machine is; each round of the old fault showed it about one time in five.
class RaceRounds {
public:
    bool next() {
        ++round_;
        return round_ <= kFewest || (round_ <= kMost && std::chrono::steady_clock::now() < until_);
    }
    int round() const { return round_; }

private:
    static constexpr int kFewest = 20;
    static constexpr int kMost = 400;
    const std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int round_ = 0;
};

// Answers that should never have been given, counted, with the first kept
// to show (several threads add to them).
class WrongAnswers {
public:
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        if (count_++ == 0) first_ = what;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::string first() const {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

std::string describe(const Result<sql::Batches>& answer) {
    if (!answer) return "error: " + answer.error().display();
    std::string text;
    for (const auto& row : rows_of(*answer)) {
        text += "(";
        for (size_t i = 0; i < row.size(); ++i) text += (i ? ", " : "") + row[i];
        text += ") ";
    }
    return text.empty() ? "no rows" : text;
}

class SchemaRace : public ScratchDirTest {
protected:
    std::unique_ptr<SqlDb> open(Storage storage) {
        return storage == Storage::Memory ? std::make_unique<SqlDb>() : std::make_unique<SqlDb>(path("db"));
    }
    static void close(std::unique_ptr<SqlDb> engine) {
        if (!engine->dir.empty()) close_database(std::move(engine->db));
    }
};

// What another thread's statement may answer while the schema changes.
enum class RacerAnswer {
    Any,         // a count, or an error: the rows checked afterwards tell
    Error,       // it names columns of two schemas, so it never runs
    RowsOfAB,    // rows of SELECT a, b that the table held, or an error
};

struct RaceCase {
    const char* name;
    const char* racer;
    RacerAnswer answer;
    // Run after t (a, x, b, c) has been created with (1, 0, 5, 0) and
    // (2, 0, 0, 5); the check then answers `expected`.
    std::vector<const char*> change;
    const char* check;
    Rows expected;
};

const Rows kRowTwo{{"2", "0", "5"}};

const RaceCase kRaceCases[] = {
    {"DeleteBesideDropColumn", "DELETE FROM t WHERE b = 5", RacerAnswer::Any, {"ALTER TABLE t DROP COLUMN x"},
     "SELECT a, b, c FROM t WHERE a = 2", kRowTwo},
    {"UpdateBesideDropColumn", "UPDATE t SET c = 9 WHERE b = 5", RacerAnswer::Any, {"ALTER TABLE t DROP COLUMN x"},
     "SELECT a, b, c FROM t WHERE a = 2", kRowTwo},
    {"UpdateBesideRenameColumn", "UPDATE t SET bb = 9 WHERE b = 5", RacerAnswer::Error,
     {"ALTER TABLE t RENAME COLUMN b TO bb"}, "SELECT a, bb, c FROM t WHERE a = 1", {{"1", "5", "0"}}},
    {"SelectBesideDropColumn", "SELECT a, b FROM t", RacerAnswer::RowsOfAB, {"ALTER TABLE t DROP COLUMN x"},
     "SELECT a, b FROM t WHERE a = 2", {{"2", "0"}}},
};

bool wrong_racer_answer(RacerAnswer expected, const Result<sql::Batches>& answer) {
    switch (expected) {
        case RacerAnswer::Any: return false;
        case RacerAnswer::Error: return answer.has_value();
        case RacerAnswer::RowsOfAB:
            if (!answer) return false;
            for (const auto& row : rows_of(*answer)) {
                if (row != std::vector<std::string>{"1", "5"} && row != std::vector<std::string>{"2", "0"}) return true;
            }
            return false;
    }
    return true;
}

void PrintTo(const RaceCase& race, std::ostream* out) { *out << race.name; }
void PrintTo(Storage storage, std::ostream* out) { *out << storage_name(storage); }

class StatementBesideSchemaChange : public SchemaRace,
                                    public ::testing::WithParamInterface<std::tuple<RaceCase, Storage>> {};

// One thread repeats a statement planned on t while the test changes t's
// columns round after round: the statement's answers and t's rows after
// each change show whether it ever ran with the columns of one schema on
// the rows of the other.
TEST_P(StatementBesideSchemaChange, RunsOnOneSchemaOnly) {
    const auto& [race, storage] = GetParam();
    std::unique_ptr<SqlDb> engine = open(storage);
    WrongAnswers wrong_racer, wrong_rows;
    finish_within("a statement racing a schema change", [&] {
        Writers racer(1, [&](int, uint64_t) {
            const Result<sql::Batches> answer = sql::execute_sql(*engine->db, race.racer);
            if (wrong_racer_answer(race.answer, answer)) wrong_racer.add(describe(answer));
        });
        racer.release();
        RaceRounds rounds;
        while (rounds.next()) {
            engine->run("CREATE TABLE t (a INT, x INT, b INT, c INT)");
            engine->run("INSERT INTO t VALUES (1, 0, 5, 0), (2, 0, 0, 5)");
            for (const char* statement : race.change) engine->run(statement);
            const Result<sql::Batches> rows = sql::execute_sql(*engine->db, race.check);
            if (!rows || rows_of(*rows) != race.expected) {
                wrong_rows.add("round " + std::to_string(rounds.round()) + ": " + describe(rows));
            }
            engine->run("DROP TABLE t");
        }
    });
    EXPECT_EQ(wrong_racer.count(), 0) << "first: " << wrong_racer.first();
    EXPECT_EQ(wrong_rows.count(), 0) << "first: " << wrong_rows.first();
    close(std::move(engine));
}

INSTANTIATE_TEST_SUITE_P(Races, StatementBesideSchemaChange,
                         ::testing::Combine(::testing::ValuesIn(kRaceCases),
                                            ::testing::Values(Storage::Memory, Storage::Files)),
                         [](const ::testing::TestParamInfo<StatementBesideSchemaChange::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    storage_name(std::get<1>(info.param));
                         });

class SelectBesideDrop : public SchemaRace, public ::testing::WithParamInterface<Storage> {};

// Queries of a table of rows in every shard while it is dropped: each
// answers all its rows or that there is no table.
TEST_P(SelectBesideDrop, AnswersTheWholeTableOrNoTable) {
    std::unique_ptr<SqlDb> engine = open(GetParam());
    std::string values;
    Rows all;
    for (int a = 1; a <= 40; ++a) {
        values += (values.empty() ? "(" : ", (") + std::to_string(a) + ", " + std::to_string(a * 10) + ")";
        all.push_back({std::to_string(a), std::to_string(a * 10)});
    }
    WrongAnswers wrong;
    finish_within("a query racing DROP TABLE", [&] {
        Writers readers(2, [&](int, uint64_t) {
            const Result<sql::Batches> answer = sql::execute_sql(*engine->db, "SELECT a, b FROM t ORDER BY a");
            if (answer ? rows_of(*answer) != all : !answer.error().is<err::TableNotFound>()) {
                wrong.add(describe(answer));
            }
        });
        RaceRounds rounds;
        while (rounds.next()) {
            engine->run("CREATE TABLE t (a INT, b INT)");
            engine->run("INSERT INTO t VALUES " + values);
            readers.release();
            readers.wait_for_steps(4);
            engine->run("DROP TABLE t");
            readers.hold();
        }
    });
    EXPECT_EQ(wrong.count(), 0) << "first: " << wrong.first();
    close(std::move(engine));
}

INSTANTIATE_TEST_SUITE_P(Storages, SelectBesideDrop, ::testing::Values(Storage::Memory, Storage::Files),
                         [](const ::testing::TestParamInfo<Storage>& info) { return storage_name(info.param); });

class SelectBesideView : public SchemaRace {};

// "T" means the view T while there is one, else the table t: a query of T
// while the view comes and goes answers the view's rows or the table's,
// never those of a table named T, which has none.
TEST_F(SelectBesideView, AnswersTheViewOrTheTable) {
    std::unique_ptr<SqlDb> engine = open(Storage::Memory);
    engine->run("CREATE TABLE t (a INT, b INT)");
    std::string values;
    Rows table_rows;
    Rows view_rows;
    for (int a = 1; a <= 10; ++a) {
        values += (values.empty() ? "(" : ", (") + std::to_string(a) + ", " + std::to_string(a * 10) + ")";
        table_rows.push_back({std::to_string(a), std::to_string(a * 10)});
        if (a < 3) view_rows.push_back(table_rows.back());
    }
    engine->run("INSERT INTO t VALUES " + values);
    WrongAnswers wrong;
    finish_within("a query racing CREATE and DROP VIEW", [&] {
        Writers readers(2, [&](int, uint64_t) {
            const Result<sql::Batches> answer = sql::execute_sql(*engine->db, "SELECT a, b FROM T ORDER BY a");
            if (!answer || (rows_of(*answer) != table_rows && rows_of(*answer) != view_rows)) {
                wrong.add(describe(answer));
            }
        });
        readers.release();
        RaceRounds rounds;
        while (rounds.next()) {
            engine->run("CREATE VIEW T AS SELECT a, b FROM t WHERE a < 3");
            readers.wait_for_steps(2);
            engine->run("DROP VIEW T");
            readers.wait_for_steps(2);
        }
    });
    EXPECT_EQ(wrong.count(), 0) << "first: " << wrong.first();
}

}  // namespace
}  // namespace vyk::testing
