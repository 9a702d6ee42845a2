// wal.log after a power loss. A flush checkpoints the log, and nothing after
// the Checkpoint is ever synced, so a power loss may leave any of it zeroed,
// overwritten or cut. The database must open, twice, with every flushed
// value and every frame before the damage, and never replay a value no write
// wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "util/little_endian.hpp"
#include "vyk.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPage = 4096;
constexpr int kUnsyncedInserts = 600;

const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

int32_t insert(DatabaseHandle* db, std::string_view key, std::string_view value) {
    return vyk_insert(db, "t", u8(key), key.size(), u8(value), value.size());
}

// The value under `key`, "<absent>", or "<status N>".
std::string get(DatabaseHandle* db, std::string_view key) {
    uint8_t* out = nullptr;
    size_t len = 0;
    const int32_t rc = vyk_get(db, "t", u8(key), key.size(), &out, &len);
    if (rc == -4) return "<absent>";
    if (rc != 0) return "<status " + std::to_string(rc) + ">";
    std::string value(reinterpret_cast<const char*>(out), len);
    vyk_free_value(out, len);
    return value;
}

int32_t sql(DatabaseHandle* db, const std::string& text, size_t* rows = nullptr) {
    size_t ignored = 0;
    return vyk_execute_sql(db, text.c_str(), rows ? rows : &ignored);
}

std::string key_of(int i) { return "k" + std::to_string(i); }

// Distinct for every key, `length` bytes, no zero byte.
std::string value_of(int i, size_t length) {
    std::string value = std::to_string(i) + "-";
    while (value.size() < length) value += static_cast<char>('a' + (i + value.size()) % 26);
    return value.substr(0, length);
}

struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
};

// Where each frame of an undamaged log lies.
std::vector<Extent> frames_of(const std::string& log) {
    std::vector<Extent> frames;
    for (uint64_t at = 0; at + 4 <= log.size();) {
        const uint64_t end = at + 4 + load_le<uint32_t>(log.data() + at);
        frames.push_back({at, end});
        at = end;
    }
    return frames;
}

class UnsyncedLogTest : public testing::ScratchDirTest {
protected:
    std::string base() const { return path("base"); }
    std::string damaged() const { return path("damaged"); }
    std::string log_of(const std::string& dir) const { return dir + "/wal.log"; }

    // The database of the reproduction: one key flushed, then 600 inserts
    // that no sync covers. Answers wal.log's frames: the Checkpoint, then one
    // per insert.
    std::vector<Extent> build(size_t value_length) {
        fs::remove_all(base());
        DatabaseHandle* db = vyk_open(base().c_str());
        EXPECT_NE(db, nullptr);
        EXPECT_EQ(insert(db, "flushed", "durable"), 0);
        EXPECT_EQ(vyk_flush(db), 0);
        for (int i = 0; i < kUnsyncedInserts; ++i) EXPECT_EQ(insert(db, key_of(i), value_of(i, value_length)), 0);
        vyk_close(db);
        std::vector<Extent> frames = frames_of(read(log_of(base())));
        EXPECT_EQ(frames.size(), size_t{kUnsyncedInserts + 1});
        return frames;
    }

    // A copy of the built database whose log `damage` changes.
    template <class Damage>
    void copy_damaged(Damage&& damage) {
        fs::remove_all(damaged());
        fs::copy(base(), damaged(), fs::copy_options::recursive);
        std::string log = read(log_of(damaged()));
        damage(log);
        write(log_of(damaged()), log);
    }

    // Opens the damaged copy; the line of its cut on stderr is left out.
    DatabaseHandle* open_damaged() {
        ::testing::internal::CaptureStderr();
        DatabaseHandle* db = vyk_open(damaged().c_str());
        ::testing::internal::GetCapturedStderr();
        return db;
    }

    // Opens the damaged copy twice: each open succeeds; the flushed key and
    // every insert whose frame ends by `intact_end` hold their values, no
    // insert whose frame starts from `lost_from` on is there, and none holds
    // a value its insert did not write.
    void expect_opens(const std::vector<Extent>& frames, size_t value_length, uint64_t intact_end,
                      uint64_t lost_from) {
        for (int open = 1; open <= 2; ++open) {
            SCOPED_TRACE("open " + std::to_string(open));
            DatabaseHandle* db = open_damaged();
            ASSERT_NE(db, nullptr) << vyk_last_error();
            EXPECT_EQ(get(db, "flushed"), "durable");
            int wrong = 0;
            for (int i = 0; i < kUnsyncedInserts; ++i) {
                const Extent& frame = frames[static_cast<size_t>(i) + 1];
                const std::string value = get(db, key_of(i));
                const bool right = value == value_of(i, value_length);
                if (frame.end <= intact_end ? !right : frame.start >= lost_from ? value != "<absent>"
                                                                                 : !right && value != "<absent>")
                    ++wrong;
            }
            EXPECT_EQ(wrong, 0);
            vyk_close(db);
        }
    }
};

// A page of zeros, size kept, at every page the inserts reach (of the first
// page, only the bytes after the synced Checkpoint). The log's own tests
// sweep every value length from 7 to 26 bytes and more shapes of damage.
TEST_F(UnsyncedLogTest, AZeroedPageEndsTheLogWhereverItLies) {
    for (const size_t value_length : {7u, 16u, 26u}) {
        const std::vector<Extent> frames = build(value_length);
        const uint64_t size = frames.back().end;
        for (uint64_t page = 0; page * kPage < size; ++page) {
            SCOPED_TRACE("value length " + std::to_string(value_length) + ", page " + std::to_string(page));
            const uint64_t start = std::max(page * kPage, frames[0].end);
            const uint64_t end = std::min((page + 1) * kPage, size);
            copy_damaged([&](std::string& log) { std::fill(log.begin() + start, log.begin() + end, '\0'); });
            expect_opens(frames, value_length, start, end);
        }
    }
}

TEST_F(UnsyncedLogTest, APageOfRandomBytesEndsTheLog) {
    const std::vector<Extent> frames = build(12);
    std::mt19937 random(7);
    for (uint64_t page = 1; page * kPage < frames.back().end; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const uint64_t end = std::min((page + 1) * kPage, frames.back().end);
        copy_damaged([&](std::string& log) {
            for (uint64_t at = page * kPage; at < end; ++at) log[at] = static_cast<char>(random());
        });
        expect_opens(frames, 12, page * kPage, end);
    }
}

// Each bit of a frame's length.
TEST_F(UnsyncedLogTest, AFlippedFrameLengthBitEndsTheLog) {
    const std::vector<Extent> frames = build(10);
    const Extent frame = frames[300];
    for (unsigned bit = 0; bit < 32; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        copy_damaged([&](std::string& log) { log[frame.start + bit / 8] ^= static_cast<char>(1 << bit % 8); });
        expect_opens(frames, 10, frame.start, frames[301].start);
    }
}

// A frame whose header survived and whose last bytes read as zeros: the
// overwrite of a flushed key must not replace its value.
TEST_F(UnsyncedLogTest, AFrameWhoseLastBytesAreZeroedIsNotReplayed) {
    const std::string overwrite = "overwritten value";
    for (const size_t zeroed : {1u, 4u, 5u, 8u, 12u, 20u, 29u, 33u}) {
        SCOPED_TRACE(std::to_string(zeroed) + " bytes zeroed");
        fs::remove_all(damaged());
        {
            DatabaseHandle* db = vyk_open(damaged().c_str());
            ASSERT_NE(db, nullptr);
            ASSERT_EQ(insert(db, "k", "durable"), 0);
            ASSERT_EQ(vyk_flush(db), 0);
            ASSERT_EQ(insert(db, "before", "1"), 0);
            ASSERT_EQ(insert(db, "k", overwrite), 0);
            ASSERT_EQ(insert(db, "after", "2"), 0);
            vyk_close(db);
        }
        std::string log = read(log_of(damaged()));
        const std::vector<Extent> frames = frames_of(log);
        ASSERT_EQ(frames.size(), 4u);
        std::fill(log.begin() + static_cast<std::ptrdiff_t>(frames[2].end - zeroed),
                  log.begin() + static_cast<std::ptrdiff_t>(frames[2].end), '\0');
        write(log_of(damaged()), log);
        for (int open = 1; open <= 2; ++open) {
            DatabaseHandle* db = open_damaged();
            ASSERT_NE(db, nullptr) << vyk_last_error();
            EXPECT_EQ(get(db, "k"), "durable");
            EXPECT_EQ(get(db, "before"), "1");
            EXPECT_EQ(get(db, "after"), "<absent>");
            vyk_close(db);
        }
    }
}

// The same for a row of an SQL table: the table stays readable and
// writable, its flushed rows and the rows before the damage there.
TEST_F(UnsyncedLogTest, AnSqlRowWhoseLastBytesAreZeroedLeavesTheTableReadable) {
    for (const size_t zeroed : {1u, 4u, 16u, 64u}) {
        SCOPED_TRACE(std::to_string(zeroed) + " bytes zeroed");
        fs::remove_all(damaged());
        {
            DatabaseHandle* db = vyk_open(damaged().c_str());
            ASSERT_NE(db, nullptr);
            ASSERT_EQ(sql(db, "CREATE TABLE s (id INT, name TEXT)"), 0);
            ASSERT_EQ(sql(db, "INSERT INTO s VALUES (1, 'one'), (2, 'two')"), 0);
            ASSERT_EQ(vyk_flush(db), 0);
            ASSERT_EQ(sql(db, "INSERT INTO s VALUES (3, 'three')"), 0);
            ASSERT_EQ(sql(db, "INSERT INTO s VALUES (4, 'fourth row')"), 0);
            vyk_close(db);
        }
        std::string log = read(log_of(damaged()));
        const size_t fourth = log.find("fourth row");
        ASSERT_NE(fourth, std::string::npos);
        Extent frame;
        for (const Extent& extent : frames_of(log)) {
            if (extent.start <= fourth && fourth < extent.end) frame = extent;
        }
        ASSERT_EQ(frame.end, log.size()) << "the last row's frame ends the log";
        std::fill(log.end() - static_cast<std::ptrdiff_t>(zeroed), log.end(), '\0');
        write(log_of(damaged()), log);
        for (int open = 1; open <= 2; ++open) {
            DatabaseHandle* db = open_damaged();
            ASSERT_NE(db, nullptr) << vyk_last_error();
            size_t rows = 0;
            EXPECT_EQ(sql(db, "SELECT * FROM s", &rows), 0) << vyk_last_error();
            EXPECT_EQ(rows, 3u);
            EXPECT_EQ(sql(db, "SELECT * FROM s WHERE name = 'three'", &rows), 0);
            EXPECT_EQ(rows, 1u);
            vyk_close(db);
        }
        DatabaseHandle* db = vyk_open(damaged().c_str());
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(sql(db, "DELETE FROM s WHERE id = 1"), 0) << vyk_last_error();
        size_t rows = 0;
        EXPECT_EQ(sql(db, "SELECT * FROM s", &rows), 0);
        EXPECT_EQ(rows, 2u);
        vyk_close(db);
    }
}

}  // namespace
}  // namespace vyk
