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
#include <sstream>
#include <string>

#include "engine/batch_apply.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/flush.hpp"
#include "support/file_db.hpp"
#include "support/working_dir.hpp"
#include "util/file.hpp"
#include "util/file_journal.hpp"
#include "util/power_loss.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;

std::string get(Database& db, std::string_view table, std::string_view key) {
    auto value = engine_get(db, table, key);
    if (!value) return "<error: " + value.error().display() + ">";
    return *value ? std::string((*value)->bytes) : "<absent>";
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
        std::stringstream journal;
        journal << std::ifstream("journal", std::ios::binary).rdbuf();
        FileJournalReplay replay;
        for (const JournalRecord& record : read_file_journal(journal.str())) replay.apply(record);
        fs::remove_all("lost");
        fs::create_directory("lost");
        ASSERT_TRUE(write_file_tree(replay.lose_power(plan), "lost"));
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
        EXPECT_EQ(get(*db, "t", "k"), "new");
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
        EXPECT_EQ(get(*db, "t", "r0"), "v0");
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
    EXPECT_EQ(get(*db, "t", "r0"), "v0");
    EXPECT_EQ(get(*db, "t", "r" + std::to_string(kRows - 1)), "v" + std::to_string(kRows - 1));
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
    EXPECT_EQ(get(*db, "t", "k"), "v");
}

}  // namespace
}  // namespace vyk
