// "wal.log": the frames an append writes, the torn tails that open cuts off,
// the damage that replay refuses, checkpoints and their failures, the open's
// lock, and a failed write cut back to its frame's start.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "storage/version_store.hpp"
#include "support/file_size_limit.hpp"
#include "support/hex.hpp"
#include "support/scratch_dir.hpp"
#include "util/file.hpp"
#include "util/little_endian.hpp"
#include "wal/replay.hpp"
#include "wal/wal_codec.hpp"
#include "wal/wal_file.hpp"
#include "wal/wal_reader.hpp"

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
         "2B000000 00000000 0100000000000000 74 0100000000000000 6B 0100000000000000 76 0000000000000000 F2B20D97"},
        {wal_record::Delete{"t", "k", 0},
         "22000000 01000000 0100000000000000 74 0100000000000000 6B 0000000000000000 5EEC2940"},
        {wal_record::Batch{"t", {}, 0},
         "21000000 05000000 0100000000000000 74 0000000000000000 0000000000000000 61070A8D"},
        {wal_record::Batch{"t", {{"k", "v"}}, 0},
         "33000000 05000000 0100000000000000 74 0100000000000000 0100000000000000 6B 0100000000000000 76 "
         "0000000000000000 AFC8B6D4"},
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

// The first frame after the Checkpoint that is not sound ends the log: the
// open cuts it off with all that follows, keeping those bytes, and both the
// replay and the next open read every frame before it, and the appends
// after the cut.
TEST_F(WalFileTest, ADamagedFrameEndsTheLogAndIsCutOff) {
    const std::string checkpoint = frame_of(wal_record::Checkpoint{5});
    const std::string good = frame_of(wal_record::Insert{"t", "a", "1", 0});
    const std::string next = frame_of(wal_record::Insert{"t", "lost", "2", 0});
    const std::string checksummed = frame_of(wal_record::Insert{"t", "k", "value", 0});
    auto with_byte = [](std::string frame, size_t from_end, char byte) {
        frame[frame.size() - from_end] = byte;
        return frame;
    };
    std::string between_fields_and_checksum = checksummed;
    between_fields_and_checksum.insert(between_fields_and_checksum.size() - 4, "x");
    between_fields_and_checksum[0] += 1;
    // An earlier build's frame: no checksum, the payload ends with its fields.
    const std::string earlier_insert = bytes_from_hex(
        "27000000 00000000 0100000000000000 74 0100000000000000 6B 0100000000000000 76 0000000000000000");
    std::string earlier_with_bytes_after = earlier_insert + "abc";
    earlier_with_bytes_after[0] += 3;
    struct Case {
        const char* name;
        std::string bad;
    };
    const std::vector<Case> cases = {
        {"variant index 6", bytes_from_hex("04000000 06000000")},
        {"table not UTF-8", frame_of(wal_record::Insert{"\xff", "k", "v", 0})},
        {"fields cut short", bytes_from_hex("08000000 00000000 01000000")},
        {"zero-length payload", bytes_from_hex("00000000")},
        {"a table named by zero bytes",
         bytes_from_hex("27000000 00000000 0100000000000000 00 0100000000000000 6B 0100000000000000 76 "
                        "0000000000000000")},
        {"a value byte flipped", with_byte(checksummed, 9, 'V')},
        {"the last bytes zeroed", checksummed.substr(0, checksummed.size() - 6) + std::string(6, '\0')},
        {"the checksum zeroed", checksummed.substr(0, checksummed.size() - 4) + std::string(4, '\0')},
        {"bytes between the fields and the checksum", between_fields_and_checksum},
        {"an earlier build's frame with bytes after its fields", earlier_with_bytes_after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log_path() + ".cut-1");
        write(log_path(), checkpoint + good + c.bad + next);
        ::testing::internal::CaptureStderr();
        {
            auto log = open_log();
            ASSERT_NE(log, nullptr);
            EXPECT_EQ(read(log_path()), checkpoint + good);
            ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "new", "3", 0}));
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("at byte " + std::to_string(checkpoint.size() + good.size())), std::string::npos) << said;
        EXPECT_EQ(read(log_path() + ".cut-1"), c.bad + next) << "the bytes cut are kept";
        const std::string reopened = read(log_path());
        EXPECT_NE(open_log(), nullptr);
        EXPECT_EQ(read(log_path()), reopened) << "a second open cuts nothing";
        auto replayed = replay();
        ASSERT_TRUE(replayed) << replayed.error().display();
        EXPECT_EQ(replayed->records, 2u);
        EXPECT_EQ(tier_value("t", "a"), "1");
        EXPECT_EQ(tier_value("t", "new"), "3");
        EXPECT_EQ(tier_value("t", "lost"), "<absent>");
        EXPECT_EQ(tier_value("t", "k"), "<absent>");
    }
}

// A log as the previous build wrote it: no frame has a checksum, and the
// Checkpoint's notes end with a CRC-32 of their own bytes. It opens and
// replays as written, its notes come back byte for byte, and what this
// build appends after it is read back too.
TEST_F(WalFileTest, AnEarlierBuildsLogReplays) {
    const std::string notes = bytes_from_hex("01000000 05000000 742E77616C 2800000000000000 44332211 F5FAC418");
    const std::string checkpoint_with_notes = bytes_from_hex("29000000 02000000 0700000000000000") + notes;
    const std::string checkpoint = bytes_from_hex("0C000000 02000000 0700000000000000");
    const std::string frames = bytes_from_hex(
        // Insert t/a = 1
        "27000000 00000000 0100000000000000 74 0100000000000000 61 0100000000000000 31 0000000000000000"
        // Delete t/c
        "1E000000 01000000 0100000000000000 74 0100000000000000 63 0000000000000000"
        // Batch u: x = 1, x = 2
        "41000000 05000000 0100000000000000 75 0200000000000000 0100000000000000 78 0100000000000000 31 "
        "0100000000000000 78 0100000000000000 32 0000000000000000");
    for (const auto& [first, expected_notes] :
         {std::pair{checkpoint_with_notes, notes}, std::pair{checkpoint, std::string()}}) {
        SCOPED_TRACE(expected_notes.empty() ? "a Checkpoint without notes" : "a Checkpoint with notes");
        write(log_path(), first + frames);
        {
            auto log = open_log();
            ASSERT_NE(log, nullptr);
            EXPECT_EQ(log->log_sequence.load(), 7u);
            EXPECT_EQ(log->checkpoint_notes, expected_notes);
            EXPECT_EQ(read(log_path()), first + frames) << "nothing cut";
            ASSERT_TRUE(wal_append_record(*log, wal_record::Insert{"t", "b", "2", 0}));
        }
        auto replayed = replay();
        ASSERT_TRUE(replayed) << replayed.error().display();
        EXPECT_EQ(replayed->records, 4u);
        EXPECT_EQ(replayed->highest_ts, 7u);
        EXPECT_EQ(tier_value("t", "a"), "1");
        EXPECT_EQ(tier_value("t", "b"), "2");
        EXPECT_EQ(tier_value("u", "x"), "2");
        EXPECT_EQ(store_deletes, std::vector<std::string>{"t/c"});
        EXPECT_FALSE(std::filesystem::exists(log_path() + ".cut-1"));
    }
}

// The Checkpoint was synced: damage to it fails the open (naming the log and
// the byte) and the replay, whatever its shape, and nothing is cut. So does
// damage to the index or the notes of an earlier build's Checkpoint, whose
// notes end with their own checksum.
TEST_F(WalFileTest, ADamagedCheckpointFailsTheOpenAndCutsNothing) {
    const std::string notes("notes\0of the writer", 19);
    std::string checkpoint;
    {
        auto log = open_log();
        ASSERT_TRUE(wal_checkpoint(*log, 12, notes));
        checkpoint = read(log_path());
    }
    const std::string earlier_checkpoint = bytes_from_hex(
        "29000000 02000000 0700000000000000 01000000 05000000 742E77616C 2800000000000000 44332211 F5FAC418");
    const std::string after = frame_of(wal_record::Insert{"t", "a", "1", 0});
    struct Case {
        std::string name;
        std::string log;
    };
    std::vector<Case> cases;
    auto flipped = [](std::string log, size_t byte, unsigned bit) {
        log[byte] ^= static_cast<char>(1 << bit);
        return log;
    };
    for (unsigned bit = 0; bit < 32; ++bit)
        cases.push_back({"length bit " + std::to_string(bit), flipped(checkpoint + after, bit / 8, bit % 8)});
    for (size_t byte = 4; byte < checkpoint.size(); ++byte)
        cases.push_back({"byte " + std::to_string(byte), flipped(checkpoint + after, byte, byte % 8)});
    // Its index and notes: nothing covers its sequence.
    for (size_t byte = 4; byte < earlier_checkpoint.size(); byte = byte == 7 ? 16 : byte + 1)
        cases.push_back({"earlier build's, byte " + std::to_string(byte),
                         flipped(earlier_checkpoint + after, byte, byte % 8)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(log_path(), c.log);
        auto refused = open_wal(log_path());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is<err::Wal>());
        EXPECT_NE(refused.error().display().find(log_path() + ": the Checkpoint at byte 0"), std::string::npos)
            << refused.error().display();
        EXPECT_EQ(read(log_path()), c.log);
        EXPECT_FALSE(std::filesystem::exists(log_path() + ".cut-1"));
        EXPECT_FALSE(replay());
    }
}

// What a power loss may leave of the appends after the Checkpoint, none of
// them synced, over logs of 600 inserts with values of 7 to 26 bytes: a
// page of zeros, size kept, at each page they reach; and for one value
// length, a page of random bytes there, one bit flipped in the length of a
// frame at the start, middle or end, and a frame's last bytes zeroed. The open
// cuts once, keeping what it cuts; the replay, after it and after the next
// open, finds every frame that ends before the damage, none that starts
// after it, and no value that was not appended.
TEST_F(WalFileTest, PowerLossDamageAfterTheCheckpointEndsTheLog) {
    constexpr uint64_t kPage = 4096;
    constexpr size_t kInserts = 600;
    const auto key_of = [](size_t i) { return "k" + std::to_string(i); };
    const auto value_of = [](size_t i, size_t length) {
        std::string value = std::to_string(i) + "-";
        while (value.size() < length) value += static_cast<char>('a' + (i + value.size()) % 26);
        return value;
    };
    struct Damage {
        std::string name;
        std::string log;
        uint64_t intact_end;  // frames ending by here stay
        uint64_t lost_from;   // frames starting from here on go
    };
    std::mt19937 random(50);
    for (size_t value_length = 7; value_length <= 26; ++value_length) {
        std::string log = *wal_frames(std::vector<WalRecord>{wal_record::Checkpoint{3}});
        std::vector<std::pair<uint64_t, uint64_t>> frames;  // of the inserts
        for (size_t i = 0; i < kInserts; ++i) {
            const uint64_t start = log.size();
            log += frame_of(wal_record::Insert{"t", key_of(i), value_of(i, value_length), 0});
            frames.emplace_back(start, log.size());
        }
        const uint64_t size = log.size();
        std::vector<Damage> damages;
        for (uint64_t page = 0; page * kPage < size; ++page) {
            const uint64_t start = std::max(page * kPage, frames[0].first);
            const uint64_t end = std::min((page + 1) * kPage, size);
            std::string zeroed = log;
            std::fill(zeroed.begin() + start, zeroed.begin() + end, '\0');
            damages.push_back({"page " + std::to_string(page) + " zeroed", zeroed, start, end});
            if (value_length != 10) continue;
            std::string overwritten = log;
            for (uint64_t at = start; at < end; ++at) overwritten[at] = static_cast<char>(random());
            damages.push_back({"page " + std::to_string(page) + " random", overwritten, start, end});
        }
        if (value_length == 10) {
            for (const size_t frame : {0u, 299u, 599u}) {
                const auto [start, end] = frames[frame];
                const uint64_t lost_from = frame + 1 < kInserts ? frames[frame + 1].first : UINT64_MAX;
                for (unsigned bit = 0; bit < 32; ++bit) {
                    std::string flipped = log;
                    flipped[start + bit / 8] ^= static_cast<char>(1 << bit % 8);
                    damages.push_back({"frame " + std::to_string(frame) + " length bit " + std::to_string(bit),
                                       flipped, start, lost_from});
                }
            }
            const auto [start, end] = frames[300];
            for (uint64_t zeroed_bytes = 1; zeroed_bytes <= end - start - kWalFrameHeader; ++zeroed_bytes) {
                std::string zeroed = log;
                std::fill(zeroed.begin() + (end - zeroed_bytes), zeroed.begin() + end, '\0');
                damages.push_back({"last " + std::to_string(zeroed_bytes) + " bytes of a frame zeroed", zeroed, start,
                                   frames[301].first});
            }
        }
        for (const Damage& damage : damages) {
            SCOPED_TRACE("values of " + std::to_string(value_length) + " bytes, " + damage.name);
            std::filesystem::remove(log_path() + ".cut-1");
            write(log_path(), damage.log);
            for (int open = 1; open <= 2; ++open) {
                ::testing::internal::CaptureStderr();
                ASSERT_NE(open_log(), nullptr);
                ::testing::internal::GetCapturedStderr();
                const std::string copy = log_path() + ".cut-1";
                const std::string kept = std::filesystem::exists(copy) ? read(copy) : "";
                EXPECT_EQ(read(log_path()) + kept, damage.log) << "open " << open;
                auto replayed = replay();
                ASSERT_TRUE(replayed) << replayed.error().display();
                size_t wrong = 0;
                for (size_t i = 0; i < kInserts; ++i) {
                    const std::string value = tier_value("t", key_of(i));
                    const bool right = value == value_of(i, value_length);
                    if (frames[i].second <= damage.intact_end ? !right
                        : frames[i].first >= damage.lost_from ? value != "<absent>"
                                                              : !right && value != "<absent>")
                        ++wrong;
                }
                EXPECT_EQ(wrong, 0u) << "open " << open;
            }
        }
    }
}

// A power loss that zeroes the log from the second (or third) byte of a
// frame on, to the end or over a page, leaves the frame's length its low
// byte (or two). When those read 36, the payload is 36 zeros: whole, as an
// earlier build's frame, the Insert of an empty key and value into the
// table named "". That is damage like any other after the Checkpoint: the
// log ends before it, and no such insert is replayed. So also for the first
// frame of a log that holds no Checkpoint yet.
TEST_F(WalFileTest, AFrameLengthCutToItsLowBytesEndsTheLog) {
    struct Case {
        const char* name;
        size_t value_length;  // makes the frame's length 36 in its low bytes
        size_t length_bytes_kept;
        bool to_the_end;  // else one page of zeros, later frames kept
        bool first_frame;  // of a log without a Checkpoint
    };
    const Case cases[] = {
        {"length 0x124, zeros to the end", 250, 1, true, false},
        {"length 0x124, a page of zeros", 250, 1, false, false},
        {"length 0x10024, zeros to the end", 65530, 2, true, false},
        {"length 0x124, the log's first frame", 250, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        if (!c.first_frame) {
            log = *wal_frames(std::vector<WalRecord>{wal_record::Checkpoint{3}});
            log += frame_of(wal_record::Insert{"t", "a", "1", 0});
        }
        const size_t torn = log.size();
        log += frame_of(wal_record::Insert{"t", "k", std::string(c.value_length, 'v'), 0});
        const uint32_t low_bytes = (1u << (8 * c.length_bytes_kept)) - 1;
        ASSERT_EQ(load_le<uint32_t>(std::string_view(log).substr(torn)) & low_bytes, 36u);
        for (int i = 0; i < 40; ++i)
            log += frame_of(wal_record::Insert{"t", "z" + std::to_string(i), std::string(300, 'z'), 0});
        const size_t from = torn + c.length_bytes_kept;
        const size_t to = c.to_the_end ? log.size() : from + 4096;
        std::fill(log.begin() + from, log.begin() + to, '\0');
        std::filesystem::remove(log_path() + ".cut-1");
        write(log_path(), log);
        ::testing::internal::CaptureStderr();
        ASSERT_NE(open_log(), nullptr);
        ::testing::internal::GetCapturedStderr();
        auto replayed = replay();
        ASSERT_TRUE(replayed) << replayed.error().display();
        EXPECT_EQ(replayed->records, c.first_frame ? 0u : 1u);
        EXPECT_EQ(tier_value("t", "a"), c.first_frame ? "<absent>" : "1");
        EXPECT_EQ(tier_value("", ""), "<absent>");
    }
}

// A copy that a cut killed part-way left under its partial name is removed
// by the next open, which then cuts as that one would have.
TEST_F(WalFileTest, AnOpenRemovesThePartialCopyOfACutThatDidNotFinish) {
    const std::string good = frame_of(wal_record::Insert{"t", "a", "1", 0});
    const std::string torn = frame_of(wal_record::Insert{"t", "b", std::string(100, 'x'), 0}).substr(0, 50);
    write(log_path(), good + torn);
    write(log_path() + ".cut-1.partial", torn.substr(0, 20));
    ::testing::internal::CaptureStderr();
    EXPECT_NE(open_log(), nullptr);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(entries(), (std::vector<std::string>{"wal.log", "wal.log.cut-1"}));
    EXPECT_EQ(read(log_path() + ".cut-1"), torn);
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
