// Power losses beside failed file calls and sessions that follow a crash:
// the file changes of each case are journaled (util/file_journal.hpp), and
// the power loss is played from the journal, so it leaves only what the
// rules of the disk allow of what was and was not synced
// (util/power_loss.hpp). The database then opens with every write that a
// flush acknowledged, and no older value in its place.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batch_apply.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/dropped_tables.hpp"
#include "engine/flush.hpp"
#include "engine/sql/execute_sql.hpp"
#include "engine/storage_tables.hpp"
#include "support/file_db.hpp"
#include "support/first_column.hpp"
#include "support/stored_value.hpp"
#include "support/working_dir.hpp"
#include "util/file.hpp"
#include "util/file_journal.hpp"
#include "util/power_loss.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using testing::value_of;

// The ids that `SELECT id FROM s` answers; none when it fails.
std::optional<std::set<std::string>> ids_of_s(Database& db) {
    return testing::first_column_values(db, "SELECT id FROM s");
}

std::vector<JournalRecord> read_journal(const std::string& path) {
    std::stringstream journal;
    journal << std::ifstream(path, std::ios::binary).rdbuf();
    return read_file_journal(journal.str());
}

KvPairs rows(size_t from, size_t to) {
    KvPairs out;
    for (size_t i = from; i < to; ++i) out.push_back({"r" + std::to_string(i), "v" + std::to_string(i)});
    return out;
}

// A power loss that keeps what the page cache holds of every file, but of
// `short_file` only its first append since its last sync, and keeps every
// directory change since the directory's last sync or none.
class ChosenLoss final : public LossPlan {
public:
    ChosenLoss(bool keep_entries, std::string short_file)
        : keep_entries_(keep_entries), short_file_(std::move(short_file)) {}

    std::vector<bool> entry_changes(const std::string&, std::span<const EntryChange> changes) override {
        return std::vector<bool>(changes.size(), keep_entries_);
    }
    FileLoss file(const UnsyncedFile& file) override {
        if (file.path == short_file_ && file.sizes.size() > 1) return {.size = file.sizes[1]};
        return {.size = file.size};
    }

private:
    bool keep_entries_;
    std::string short_file_;
};

class UnsyncedChangesTest : public testing::WorkingDirTest {
protected:
    void TearDown() override {
        clear_file_fault();
        (void)stop_file_journal();
        WorkingDirTest::TearDown();
    }

    // A fresh database directory "db", its changes journaled from here on.
    static void journal_fresh_db() {
        fs::remove_all("db");
        fs::create_directory("db");
        ASSERT_TRUE(start_file_journal("journal", "db"));
    }

    // Stops the journal and writes what `plan` leaves of "db" into "lost".
    static void lose_power(LossPlan& plan) {
        ASSERT_TRUE(stop_file_journal());
        FileJournalReplay replay;
        for (const JournalRecord& record : read_journal("journal")) replay.apply(record);
        write_lost(replay.lose_power(plan));
    }

    static void write_lost(const FileTree& tree) {
        fs::remove_all("lost");
        fs::create_directory("lost");
        ASSERT_TRUE(write_file_tree(tree, "lost"));
    }
};

// Two writes of one key, then a flush whose checkpoint cannot replace
// wal.log: the flush is acknowledged, its table log synced, while wal.log
// holds both frames, never synced. A power loss may keep wal.log at any
// size it had since its last sync, here the end of the first frame; the
// reopen must not put the first value back over the second.
TEST_F(UnsyncedChangesTest, AFlushWhoseCheckpointFailedKeepsItsValuesThroughAPowerLoss) {
    struct Case {
        const char* name;
        std::function<void()> break_checkpoint;
    };
    const Case cases[] = {
        {"the staged checkpoint's name is taken", [] { fs::create_directory("db/wal.log.tmp"); }},
        {"the checkpoint's rename fails", [] { inject_file_fault(FileOp::Rename, 1, EIO); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_fresh_db();
        {
            auto db = testing::open_file_db("db");
            ASSERT_TRUE(db);
            ASSERT_TRUE(insert_row(*db, "t", "k", "old"));
            ASSERT_TRUE(insert_row(*db, "t", "k", "new"));
            c.break_checkpoint();
            ASSERT_TRUE(flush_table(*db)) << "the stores hold the writes durably";
            EXPECT_FALSE(file_fault_pending());
            clear_file_fault();
        }
        ChosenLoss loss(true, "wal.log");
        lose_power(loss);
        fs::remove_all("lost/wal.log.tmp");
        auto db = testing::open_file_db("lost");
        ASSERT_TRUE(db);
        EXPECT_EQ(value_of(*db, "t", "k"), "new");
    }
}

// A checkpoint whose directory sync failed (a kill just after its rename
// leaves the same) names wal.log only until a power loss: the Checkpoint it
// replaced, which records how far t.wal was synced, may come back. Here the
// new Checkpoint leaves t.wal out (a compaction left the log waiting to be
// emptied); the next session reads it from the page cache, compacts t and
// empties t.wal, and its own checkpoint cannot be written. A power loss
// then keeps no change of a directory since its last sync: every row is
// in t's pages, and t must open with them.
TEST_F(UnsyncedChangesTest, ALogEmptiedUnderAnUnsyncedCheckpointOpensAfterAPowerLoss) {
    constexpr size_t kRows = 5100;  // past the compaction threshold of 5000 logged keys
    bool replaced_unsynced = false;
    for (uint64_t nth = 1; !replaced_unsynced; ++nth) {
        ASSERT_LT(nth, 40u) << "no sync of the checkpoint's directory failed";
        journal_fresh_db();
        auto db = testing::open_file_db("db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(insert_batch_apply(*db, "t", rows(0, 100)));
        ASSERT_TRUE(flush_table(*db));
        ASSERT_TRUE(insert_batch_apply(*db, "t", rows(100, kRows)));
        const uint64_t logged = fs::file_size("db/wal.log");
        inject_file_fault(FileOp::Sync, nth, EIO);
        (void)flush_table(*db);
        const bool fired = !file_fault_pending();
        clear_file_fault();
        ASSERT_TRUE(fired) << "the flush ended before the checkpoint's directory sync";
        // The Checkpoint replaced the log, and the directory's sync failed.
        replaced_unsynced = fs::file_size("db/wal.log") < logged;
        db.reset();
        if (!replaced_unsynced) {
            ASSERT_TRUE(stop_file_journal());
        }
    }
    {
        auto db = testing::open_file_db("db");
        ASSERT_TRUE(db);
        EXPECT_EQ(value_of(*db, "t", "r0"), "v0");
        fs::create_directory("db/wal.log.tmp");
        ASSERT_TRUE(insert_row(*db, "u", "k", "v"));
        ASSERT_TRUE(flush_table(*db));
    }
    EXPECT_EQ(fs::file_size("db/wos/t.wal"), 0u) << "the session emptied t.wal";
    ChosenLoss loss(false, "");
    lose_power(loss);
    fs::remove_all("lost/wal.log.tmp");
    auto db = testing::open_file_db("lost");
    ASSERT_TRUE(db);
    EXPECT_EQ(value_of(*db, "t", "r0"), "v0");
    EXPECT_EQ(value_of(*db, "t", "r" + std::to_string(kRows - 1)), "v" + std::to_string(kRows - 1));
}

// The first write of t creates its files, and the directory sync that
// would make their names last fails: the write fails. Written again, it
// finds the files there and succeeds, and a flush makes it durable in
// t.wal, recording its length in the checkpoint. A power loss then keeps
// no change of a directory since its last sync: the acknowledged row must
// not go with the names of t's files.
TEST_F(UnsyncedChangesTest, ATableWhoseDirectorySyncFailedKeepsItsFlushedRowsThroughAPowerLoss) {
    journal_fresh_db();
    {
        auto db = testing::open_file_db("db");
        ASSERT_TRUE(db);
        inject_file_fault(FileOp::Sync, 1, EIO);
        EXPECT_FALSE(insert_row(*db, "t", "k", "v")) << "the sync of t's new names failed";
        EXPECT_FALSE(file_fault_pending());
        clear_file_fault();
        ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
        ASSERT_TRUE(flush_table(*db));
    }
    ChosenLoss loss(false, "");
    lose_power(loss);
    auto db = testing::open_file_db("lost");
    ASSERT_TRUE(db);
    EXPECT_EQ(value_of(*db, "t", "k"), "v");
}

// DROP TABLE s succeeds once its schema record is gone; when the removal
// of s's rows fails after that point, the drop stays recorded, and a CREATE
// TABLE s in the same session finishes it. The deletions sit in wal.log's
// unsynced frames until a flush: were the new schema made durable before
// them, a power loss would give the new table the old rows, since an open
// no longer finishes the drop of a table that has a schema.
TEST_F(UnsyncedChangesTest, ATableCreatedOverAnUnfinishedDropHoldsNoOldRowThroughAPowerLoss) {
    int unfinished_drops = 0;
    bool fired = true;
    for (uint64_t nth = 1; fired; ++nth) {
        SCOPED_TRACE("fsync " + std::to_string(nth));
        ASSERT_LT(nth, 100u) << "the fault keeps firing";
        journal_fresh_db();
        auto db = testing::open_file_db("db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE s (id INT)"));
        ASSERT_TRUE(sql::execute_sql(*db, "INSERT INTO s VALUES (1), (2), (3), (4), (5), (6), (7), (8)"));
        ASSERT_TRUE(flush_table(*db));
        inject_file_fault(FileOp::Sync, nth, EIO);
        const bool dropped = sql::execute_sql(*db, "DROP TABLE s").has_value();
        fired = !file_fault_pending();
        clear_file_fault();
        const Result<bool> recorded = is_dropped_table(*db, "s");
        ASSERT_TRUE(recorded);
        if (!dropped || !*recorded) {
            ASSERT_TRUE(stop_file_journal());
            continue;
        }
        ++unfinished_drops;
        ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE s (id INT)"));
        EXPECT_EQ(ids_of_s(*db), std::set<std::string>{});
        // The new table holds its storage tables' files as any new table
        // does: a host's name that shares them ("s/_shard_0" for
        // "s__shard_0") is refused.
        for (const std::string& storage_table : storage_table_names(*db, "s")) {
            std::string twin = storage_table;
            twin.replace(twin.find("__shard_"), 2, "/_");
            EXPECT_FALSE(insert_row(*db, twin, "k", "v")) << twin;
        }
        ASSERT_TRUE(sql::execute_sql(*db, "INSERT INTO s VALUES (9)"));
        EXPECT_EQ(ids_of_s(*db), std::set<std::string>{"9"});
        ASSERT_TRUE(stop_file_journal());
        FileJournalReplay replay;
        for (const JournalRecord& record : read_journal("journal")) replay.apply(record);
        write_lost(replay.synced());
        db.reset();
        auto reopened = testing::open_file_db("lost");
        ASSERT_TRUE(reopened);
        const std::optional<std::set<std::string>> ids = ids_of_s(*reopened);
        EXPECT_TRUE(ids == std::set<std::string>{} || ids == std::set<std::string>{"9"}) << "no old row";
    }
    EXPECT_GT(unfinished_drops, 0) << "no failed fsync left a drop unfinished";
}

// A process killed between the write of CREATE TABLE s's schema record and
// its sync leaves the record in the page cache. The next session opens
// with s, writes a row to it and flushes; a power loss then must not take
// s away from under that acknowledged row.
TEST_F(UnsyncedChangesTest, ATableThatASessionFoundAfterAKillLastsThroughAPowerLoss) {
    journal_fresh_db();
    {
        auto db = testing::open_file_db("db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE s (id INT)"));
    }
    ASSERT_TRUE(stop_file_journal());
    const std::vector<JournalRecord> first = read_journal("journal");
    // The kill falls after the last write to the schemas log, which is
    // CREATE TABLE's, and before its sync.
    std::set<uint64_t> schema_logs;
    size_t kill_at = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        const JournalRecord& record = first[i];
        if (record.name == "__meta___schemas.wal") schema_logs.insert(record.ino);
        if (record.kind == JournalKind::Write && schema_logs.contains(record.ino)) kill_at = i + 1;
    }
    ASSERT_GT(kill_at, 0u);
    FileJournalReplay replay;
    for (size_t i = 0; i < kill_at; ++i) replay.apply(first[i]);
    fs::remove_all("killed");
    fs::create_directory("killed");
    ASSERT_TRUE(write_file_tree(replay.cached(), "killed"));

    ASSERT_TRUE(start_file_journal("journal", "killed"));
    {
        auto db = testing::open_file_db("killed");
        ASSERT_TRUE(db);
        ASSERT_TRUE(sql::execute_sql(*db, "INSERT INTO s VALUES (1)"));
        ASSERT_TRUE(flush_table(*db));
    }
    ASSERT_TRUE(stop_file_journal());
    replay.continue_after_kill();
    for (const JournalRecord& record : read_journal("journal")) replay.apply(record);
    write_lost(replay.synced());
    auto db = testing::open_file_db("lost");
    ASSERT_TRUE(db);
    EXPECT_EQ(ids_of_s(*db), std::set<std::string>{"1"});
}

}  // namespace
}  // namespace vyk
