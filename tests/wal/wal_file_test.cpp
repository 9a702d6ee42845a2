// "wal.log": the frames an append writes, the torn tails that open cuts off,
// the damage that replay refuses, checkpoints and their failures, the open's
// lock, and a failed write cut back to its frame's start.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/version_store.hpp"
#include "support/file_size_limit.hpp"
#include "support/hex.hpp"
#include "support/scratch_dir.hpp"
#include "util/file.hpp"
#include "wal/replay.hpp"
#include "wal/wal_codec.hpp"
#include "wal/wal_file.hpp"

namespace vyk {
namespace {

using testing::bytes_from_hex;

std::string frame_of(const WalRecord& record) { return *wal_frame(record); }

class WalFileTest : public testing::ScratchDirTest {
protected:
    void TearDown() override {
        clear_file_fault();
        ScratchDirTest::TearDown();
    }

    std::string log_path() const { return path("wal.log"); }

    std::shared_ptr<WalFile> open_log() {
        auto log = open_wal(log_path());
        EXPECT_TRUE(log.has_value()) << log.error().display();
        return log ? *log : nullptr;
    }

    // Replays into a fresh tier; deletes reaching the store are recorded.
    Result<ReplayOutcome> replay() {
        tier = new_skiplist_store();
        store_deletes.clear();
        return replay_wal(log_path(), ReplayTarget{tier, [&](std::string_view table, std::string_view key) -> Status {
                                                       store_deletes.push_back(std::string(table) + "/" + std::string(key));
                                                       return {};
                                                   }});
    }

    std::string tier_value(std::string_view table, std::string_view key) {
        auto value = version_store_get(tier, table, key);
        return value && *value ? std::string((*value)->bytes) : "<absent>";
    }

    VersionStore tier = new_skiplist_store();
    std::vector<std::string> store_deletes;
};

TEST_F(WalFileTest, AppendsWriteTheExactFrames) {
    struct Case {
        WalRecord record;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {wal_record::Insert{"t", "k", "v", 0},
         "27000000 00000000 0100000000000000 74 0100000000000000 6B 0100000000000000 76 0000000000000000"},
        {wal_record::Delete{"t", "k", 0},
         "1E000000 01000000 0100000000000000 74 0100000000000000 6B 0000000000000000"},
        {wal_record::Batch{"t", {}, 0},
         "1D000000 05000000 0100000000000000 74 0000000000000000 0000000000000000"},
        {wal_record::Batch{"t", {{"k", "v"}}, 0},
         "2F000000 05000000 0100000000000000 74 0100000000000000 0100000000000000 6B 0100000000000000 76 "
         "0000000000000000"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(log_path());
        auto log = open_log();
        ASSERT_TRUE(wal_append_record(*log, c.record).has_value());
        EXPECT_EQ(read(log_path()), bytes_from_hex(c.hex)) << c.hex;
        EXPECT_EQ(log->log_sequence.load(), 1u);
    }
}

TEST_F(WalFileTest, ReplayAppliesTheRecordsAfterTheLastCheckpoint) {
    write(log_path(), frame_of(wal_record::Insert{"t", "a", "1", 0}) + frame_of(wal_record::Checkpoint{5}) +
                          frame_of(wal_record::Insert{"t", "b", "2", 0}) + frame_of(wal_record::Delete{"t", "c", 0}) +
                          frame_of(wal_record::Batch{"u", {{"x", "1"}, {"x", "2"}}, 0}) +
                          frame_of(wal_record::Commit{9}));
    auto replayed = replay();
    ASSERT_TRUE(replayed.has_value()) << replayed.error().display();
    EXPECT_EQ(replayed->records, 4u);
    EXPECT_EQ(replayed->highest_ts, 5u);
    EXPECT_EQ(tier_value("t", "a"), "<absent>");
    EXPECT_EQ(tier_value("t", "b"), "2");
    EXPECT_EQ(tier_value("u", "x"), "2");
    EXPECT_EQ(store_deletes, std::vector<std::string>{"t/c"});
}

TEST_F(WalFileTest, OpenTakesTheHighestCheckpointAndReplayStartsAfterTheLast) {
    write(log_path(), frame_of(wal_record::Checkpoint{7}) + frame_of(wal_record::Insert{"t", "a", "1", 0}) +
                          frame_of(wal_record::Checkpoint{3}));
    EXPECT_EQ(open_log()->log_sequence.load(), 7u);
    auto replayed = replay();
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(replayed->records, 0u);
    EXPECT_EQ(replayed->highest_ts, 3u);
}

TEST_F(WalFileTest, ReplayRaisesTheTimestampPastVersionedRecords) {
    write(log_path(), frame_of(wal_record::Insert{"t", "versioned", "v", 42}) +
                          frame_of(wal_record::Delete{"t", "k", 0}));
    auto replayed = replay();
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(replayed->highest_ts, 42u);
}

TEST_F(WalFileTest, TornTailIsCutOffAndLaterFramesAreReadBack) {
    const std::string whole = frame_of(wal_record::Insert{"t", "old", "1", 0});
    const std::string next = frame_of(wal_record::Insert{"t", "cut", "2", 0});
    struct Case {
        const char* name;
        std::string tail;
    };
    const std::vector<Case> tails = {
        {"partial length", next.substr(0, 3)},
        {"partial payload", next.substr(0, next.size() - 1)},
        {"length beyond the end", "\xff\xff\xff\xff" + next.substr(4)},
        {"zero bytes", std::string(64, '\0')},
    };
    for (const Case& c : tails) {
        write(log_path(), whole + c.tail);
        {
            auto log = open_log();
            EXPECT_EQ(std::filesystem::file_size(log_path()), whole.size()) << c.name;
            ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "new", "3", 0}).has_value());
        }
        EXPECT_EQ(read(log_path() + ".cut-1"), c.tail) << c.name << ": the bytes cut are kept";
        std::filesystem::remove(log_path() + ".cut-1");
        auto replayed = replay();
        ASSERT_TRUE(replayed.has_value()) << c.name << ": " << replayed.error().display();
        EXPECT_EQ(replayed->records, 2u) << c.name;
        EXPECT_EQ(tier_value("t", "old"), "1") << c.name;
        EXPECT_EQ(tier_value("t", "new"), "3") << c.name;
        EXPECT_EQ(tier_value("t", "cut"), "<absent>") << c.name;
    }
}

TEST_F(WalFileTest, WholeFrameThatDoesNotDecodeFailsReplayAndAppliesNothing) {
    const std::string good = frame_of(wal_record::Insert{"t", "a", "1", 0});
    const std::string bad_table = frame_of(wal_record::Insert{"\xff", "k", "v", 0});
    const std::vector<std::string> bad_frames = {
        bytes_from_hex("04000000 06000000"),       // variant index 6
        bad_table,                                 // table not UTF-8
        bytes_from_hex("08000000 00000000 01000000"),  // fields cut short
        bytes_from_hex("00000000"),                // zero-length payload
    };
    for (const std::string& bad : bad_frames) {
        write(log_path(), good + bad + good);
        EXPECT_NE(open_log(), nullptr);  // the open passes over it; replay refuses it
        auto replayed = replay();
        ASSERT_FALSE(replayed.has_value());
        EXPECT_TRUE(replayed.error().is<err::Wal>());
        EXPECT_TRUE(replayed.error().display().find("deserialization failed: ") != std::string::npos)
            << replayed.error().display();
        EXPECT_EQ(tier_value("t", "a"), "<absent>");
    }
}

TEST_F(WalFileTest, AbsentLogReplaysNothing) {
    auto replayed = replay();
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(replayed->records, 0u);
}

TEST_F(WalFileTest, CheckpointLeavesItsOwnFrameAlone) {
    auto log = open_log();
    ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "a", "1", 0}).has_value());
    ASSERT_TRUE(wal_checkpoint(*log, 12).has_value());
    EXPECT_EQ(read(log_path()), frame_of(wal_record::Checkpoint{12}));
    // Nothing appended since: a second checkpoint changes nothing.
    ASSERT_TRUE(wal_checkpoint(*log, 13).has_value());
    EXPECT_EQ(read(log_path()), frame_of(wal_record::Checkpoint{12}));
    ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "b", "2", 0}).has_value());
    auto replayed = replay();
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(replayed->records, 1u);
    EXPECT_EQ(replayed->highest_ts, 12u);
    EXPECT_EQ(tier_value("t", "b"), "2");
}

// The notes a checkpoint carries after its fields come back with the next
// open, and replay passes over them.
TEST_F(WalFileTest, ACheckpointsNotesComeBackAtTheNextOpen) {
    {
        auto log = open_log();
        EXPECT_EQ(log->checkpoint_notes, "");
        ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "a", "1", 0}));
        ASSERT_TRUE(wal_checkpoint(*log, 12, std::string_view("notes\0of the writer", 19)));
        ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "b", "2", 0}));
    }
    auto log = open_log();
    EXPECT_EQ(log->checkpoint_notes, std::string("notes\0of the writer", 19));
    EXPECT_EQ(log->log_sequence.load(), 12u);
    log.reset();
    auto replayed = replay();
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->records, 1u);
    EXPECT_EQ(replayed->highest_ts, 12u);
    EXPECT_EQ(tier_value("t", "b"), "2");
}

// A checkpoint failed at any step, or unable to create its staged file,
// answers the failure and leaves a log that replays every record appended
// before and after it; the appends after it go to the file that the
// directory names as "wal.log".
TEST_F(WalFileTest, AFailedCheckpointLeavesEveryRecordReplayable) {
    struct Case {
        const char* name;
        FileOp op;
        uint64_t nth;
        bool replaced;  // the new file is in place
    };
    const Case cases[] = {{"staged write", FileOp::Write, 1, false},
                          {"staged sync", FileOp::Sync, 1, false},
                          {"rename", FileOp::Rename, 1, false},
                          {"staged open", FileOp::Open, 1, false},
                          {"directory sync", FileOp::Sync, 2, true},
                          {"staged file cannot be created", FileOp::Write, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(log_path());
        std::filesystem::remove_all(log_path() + ".tmp");
        auto log = open_log();
        ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "a", "1", 0}));
        if (c.nth == 0)
            std::filesystem::create_directory(log_path() + ".tmp");
        else
            inject_file_fault(c.op, c.nth, EIO);
        EXPECT_FALSE(wal_checkpoint(*log, 12));
        EXPECT_FALSE(file_fault_pending());
        if (c.nth == 0) std::filesystem::remove(log_path() + ".tmp");
        EXPECT_FALSE(std::filesystem::exists(log_path() + ".tmp"));
        ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "b", "2", 0}));
        // A sync after a failed directory sync syncs the directory again.
        if (c.replaced) inject_file_fault(FileOp::Sync, 1, EIO);
        EXPECT_EQ(wal_sync(*log).has_value(), !c.replaced);
        ASSERT_TRUE(wal_sync(*log));
        clear_file_fault();

        log.reset();
        auto replayed = replay();
        ASSERT_TRUE(replayed.has_value()) << replayed.error().display();
        EXPECT_EQ(tier_value("t", "a"), c.replaced ? "<absent>" : "1");
        EXPECT_EQ(tier_value("t", "b"), "2");
        EXPECT_EQ(read(log_path()).starts_with(frame_of(wal_record::Checkpoint{12})), c.replaced);
    }
}

TEST_F(WalFileTest, SecondOpenFailsWhileTheFirstHoldsTheLog) {
    auto first = open_log();
    auto second = open_wal(log_path());
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().is<err::Wal>()) << second.error().display();
    first.reset();
    EXPECT_TRUE(open_wal(log_path()).has_value());
}

// The file-size limit makes the kernel take part of a frame and refuse the
// rest; the append must fail and leave the file as it was.
TEST_F(WalFileTest, FailedWriteIsCutBackToTheFrameStart) {
    auto log = open_log();
    const std::string first = frame_of(wal_record::Insert{"t", "a", "1", 0});
    ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "a", "1", 0}).has_value());

    Status failed;
    testing::with_file_size_limit(first.size() + 10, [&] {
        failed = wal_append_record(*log, wal_record::Insert{"t", "b", std::string(100, 'x'), 0});
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<err::Io>());
    EXPECT_EQ(read(log_path()), first);
    ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "c", "3", 0}).has_value());
    auto replayed = replay();
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(replayed->records, 2u);
    EXPECT_EQ(tier_value("t", "c"), "3");
}

// A failed append whose cut-back fails too: the log refuses every later
// append rather than write behind a partial frame, and the next open cuts
// that frame off, so what came before it replays. Cutting a torn tail at
// open may fail as well: the open fails, changing nothing, and the next one
// cuts.
TEST_F(WalFileTest, AFailedCutBackStopsAppendsUntilTheNextOpenCuts) {
    const std::string first = frame_of(wal_record::Insert{"t", "a", "1", 0});
    {
        auto log = open_log();
        ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "a", "1", 0}));
        Status failed;
        inject_file_fault(FileOp::Truncate, 1, EIO);
        testing::with_file_size_limit(first.size() + 10, [&] {
            failed = wal_append_record(*log, wal_record::Insert{"t", "b", std::string(100, 'x'), 0});
        });
        ASSERT_FALSE(failed);
        EXPECT_FALSE(file_fault_pending());
        EXPECT_EQ(read(log_path()).size(), first.size() + 10) << "the partial frame stays";
        auto refused = wal_append_record(*log, wal_record::Insert{"t", "c", "3", 0});
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is<err::Wal>()) << refused.error().display();
    }
    inject_file_fault(FileOp::Truncate, 1, EIO);
    EXPECT_FALSE(open_wal(log_path()));
    EXPECT_EQ(read(log_path()).size(), first.size() + 10);
    {
        auto log = open_log();
        EXPECT_EQ(read(log_path()), first);
        ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "d", "4", 0}));
    }
    auto replayed = replay();
    ASSERT_TRUE(replayed.has_value()) << replayed.error().display();
    EXPECT_EQ(replayed->records, 2u);
    EXPECT_EQ(tier_value("t", "a"), "1");
    EXPECT_EQ(tier_value("t", "d"), "4");
}

}  // namespace
}  // namespace vyk
