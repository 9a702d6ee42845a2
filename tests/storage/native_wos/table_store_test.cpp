// The table store: its three layers, flush and compaction, the page cache,
// reopening, and what it does when files are damaged or writes fail.
#include "storage/native_wos/table_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/native_wos/backend.hpp"
#include "storage/native_wos/table_log.hpp"
#include "support/file_size_limit.hpp"
#include "support/scratch_dir.hpp"
#include "support/table_log_records.hpp"
#include "util/crc32.hpp"
#include "util/file.hpp"
#include "util/little_endian.hpp"
#include "util/tail_cut.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using testing::with_file_size_limit;

std::string key_of(size_t i) {
    char key[16];
    std::snprintf(key, sizeof key, "key%07zu", i);
    return key;
}

std::string value_of(size_t i, std::string_view round = "") {
    return std::string(round) + "value-" + std::to_string(i * 7919 % 100003);
}

class TableStoreTest : public testing::ScratchDirTest {
protected:
    void TearDown() override {
        clear_file_fault();
        ScratchDirTest::TearDown();
    }

    TableFiles files() const { return table_files(dir_.string(), "t"); }

    std::unique_ptr<TableStore> open_store() {
        auto store = TableStore::open(files());
        EXPECT_TRUE(store) << store.error().display();
        return store ? *std::move(store) : nullptr;
    }

    static void put(TableStore& store, std::string_view key, std::string_view value) {
        ASSERT_TRUE(store.insert(key, make_shared_bytes(value)));
    }
    static void remove(TableStore& store, std::string_view key) { ASSERT_TRUE(store.insert(key, nullptr)); }

    static std::optional<std::string> get(TableStore& store, std::string_view key) {
        auto value = store.get(key);
        EXPECT_TRUE(value) << value.error().display();
        if (!value || *value == nullptr) return std::nullopt;
        return **value;
    }

    // Inserts keys [from, to) with their values and flushes.
    static void fill(TableStore& store, size_t from, size_t to, std::string_view round = "") {
        for (size_t i = from; i < to; ++i) put(store, key_of(i), value_of(i, round));
        ASSERT_TRUE(store.flush());
    }

    static KvPairs scan_from(TableStore& store, std::string_view from, std::optional<std::string_view> end) {
        KvPairs out;
        EXPECT_TRUE(store.visit_from(from, [&](std::string_view key, std::string_view value) {
            if (end && !ByteLess{}(key, *end)) return false;
            out.push_back({std::string(key), std::string(value)});
            return true;
        }));
        return out;
    }

    uint64_t size_of(const std::string& file) const { return fs::file_size(file); }

    // The n-th file of bytes an open cut off the log.
    std::string kept(unsigned n) const { return cut_copy_path(files().log, n); }

    // What the first such file holds, removed; none without one.
    std::optional<std::string> take_kept() const {
        if (!fs::exists(kept(1))) return std::nullopt;
        std::string bytes = read(kept(1));
        fs::remove(kept(1));
        return bytes;
    }
};

TEST_F(TableStoreTest, UpperLayersHideLowerOnes) {
    auto store = open_store();
    // Pages: a, b, c, d.
    for (const char* key : {"a", "b", "c", "d"}) put(*store, key, std::string("page-") + key);
    for (size_t i = 0; i < TableStore::kCompactionThreshold; ++i) put(*store, key_of(i), "filler");
    ASSERT_TRUE(store->flush());
    ASSERT_GT(store->page_count(), 0u);
    ASSERT_EQ(store->logged_size(), 0u);
    // Logged: b replaced, c deleted.
    put(*store, "b", "logged-b");
    remove(*store, "c");
    ASSERT_TRUE(store->flush());
    // Memtable: a deleted, c back, d replaced, e new.
    remove(*store, "a");
    put(*store, "c", "memtable-c");
    put(*store, "d", "memtable-d");
    put(*store, "e", "memtable-e");

    EXPECT_EQ(get(*store, "a"), std::nullopt);
    EXPECT_EQ(get(*store, "b"), "logged-b");
    EXPECT_EQ(get(*store, "c"), "memtable-c");
    EXPECT_EQ(get(*store, "d"), "memtable-d");
    EXPECT_EQ(get(*store, "e"), "memtable-e");
    EXPECT_EQ(get(*store, "f"), std::nullopt);
    const KvPairs expected = {{"b", "logged-b"}, {"c", "memtable-c"}, {"d", "memtable-d"}, {"e", "memtable-e"}};
    EXPECT_EQ(scan_from(*store, "a", "key"), expected);
    EXPECT_EQ(scan_from(*store, "bb", "e"), KvPairs(expected.begin() + 1, expected.begin() + 3));
    EXPECT_EQ(store->scan()->size(), TableStore::kCompactionThreshold + 4);

    // After one more compaction no page holds "a" any longer.
    ASSERT_TRUE(store->flush());
    for (size_t i = 0; i < TableStore::kCompactionThreshold; ++i) put(*store, key_of(i), "again");
    ASSERT_TRUE(store->flush());
    ASSERT_EQ(store->logged_size(), 0u);
    store.reset();
    store = open_store();
    EXPECT_EQ(get(*store, "a"), std::nullopt);
    EXPECT_EQ(get(*store, "c"), "memtable-c");
}

TEST_F(TableStoreTest, FlushLogsAndCompactsAtFiveThousandKeys) {
    auto store = open_store();
    EXPECT_EQ(size_of(files().data), 0u);
    EXPECT_EQ(size_of(files().log), 0u);
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(size_of(files().log), 0u) << "an empty memtable writes nothing";

    fill(*store, 0, 4000);
    fill(*store, 4000, 4999);
    EXPECT_EQ(store->logged_size(), 4999u);
    EXPECT_EQ(store->memtable_size(), 0u);
    EXPECT_EQ(size_of(files().data), 0u);
    uint64_t logged_bytes = 0;
    for (size_t i = 0; i < 4999; ++i) logged_bytes += log_record_size(key_of(i).size(), value_of(i).size());
    EXPECT_EQ(size_of(files().log), logged_bytes);
    fill(*store, 4999, 5000);
    EXPECT_EQ(store->logged_size(), 0u);
    EXPECT_EQ(size_of(files().log), 0u);
    EXPECT_GT(store->page_count(), 1u);
    EXPECT_EQ(store->page_cache().size(), 0u);
    EXPECT_FALSE(fs::exists(files().compaction));
    for (size_t i = 0; i < 5000; i += 97) EXPECT_EQ(get(*store, key_of(i)), value_of(i));
}

TEST_F(TableStoreTest, CompactionWritesTheDataFileByteForByte) {
    auto store = open_store();
    for (int i = 0; i < 5000; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "k%04d", i);
        put(*store, key, "v");
    }
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->page_count(), 19u);
    const std::string data = read(files().data);
    EXPECT_EQ(data.size(), 75605u);
    EXPECT_EQ(crc32_of(data), 0x8B89AFEFu);  // the same cut laid out independently
}

TEST_F(TableStoreTest, CompactingEveryKeyAwayLeavesAnEmptyFooter) {
    auto store = open_store();
    fill(*store, 0, 5000);
    ASSERT_GT(store->page_count(), 0u);
    for (size_t i = 0; i < 5000; ++i) remove(*store, key_of(i));
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->page_count(), 0u);
    EXPECT_EQ(read(files().data), encode_footer({0, 0}));
    EXPECT_TRUE(store->scan()->empty());
    store.reset();
    EXPECT_TRUE(open_store()->scan()->empty());
}

TEST_F(TableStoreTest, TwentyThousandKeysSurviveCompactionAndReopen) {
    auto store = open_store();
    for (size_t from = 0; from < 20000; from += 2500) fill(*store, from, from + 2500);
    // Overwrite and delete some keys after the last compaction.
    for (size_t i = 0; i < 20000; i += 1000) put(*store, key_of(i), "rewritten");
    for (size_t i = 500; i < 20000; i += 1000) remove(*store, key_of(i));
    ASSERT_TRUE(store->flush());
    ASSERT_GT(store->page_count(), 0u);
    ASSERT_GT(store->logged_size(), 0u);
    store.reset();

    store = open_store();
    const auto expected = [](size_t i) -> std::optional<std::string> {
        if (i % 1000 == 0) return "rewritten";
        if (i % 1000 == 500) return std::nullopt;
        return value_of(i);
    };
    for (size_t i = 0; i < 20000; ++i) ASSERT_EQ(get(*store, key_of(i)), expected(i)) << i;
    auto all = store->scan();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 20000u - 20);
    for (const KvPair& pair : *all) EXPECT_EQ(pair.value, expected(std::stoul(pair.key.substr(3))));

    // And once more after a compaction of all of it.
    fill(*store, 20000, 25000);
    ASSERT_EQ(store->logged_size(), 0u);
    store.reset();
    store = open_store();
    for (size_t i = 0; i < 25000; ++i) ASSERT_EQ(get(*store, key_of(i)), i < 20000 ? expected(i) : value_of(i)) << i;
}

// A scan sizes its result by the bound, read from the layers alone: it is
// never below what the scan hands out, in pages, log and memtable alike.
TEST_F(TableStoreTest, TheScanBoundCoversEveryLayer) {
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->scan_bound(8), 0u);
    const auto scanned_bytes = [&](uint64_t per_entry) {
        const Result<KvPairs> scanned = store->scan();
        EXPECT_TRUE(scanned);
        uint64_t bytes = 0;
        for (const KvPair& pair : *scanned) bytes += per_entry + pair.key.size() + pair.value.size();
        return bytes;
    };
    fill(*store, 0, 6000);              // compacted into pages
    fill(*store, 5000, 5500, "again");  // logged, over keys in the pages
    put(*store, key_of(9000), std::string(3000, 'v'));
    remove(*store, key_of(1));
    ASSERT_GT(store->page_count(), 0u);
    ASSERT_GT(store->logged_size(), 0u);
    for (uint64_t per_entry : {0, 8, 64}) EXPECT_GE(store->scan_bound(per_entry), scanned_bytes(per_entry)) << per_entry;
}

TEST_F(TableStoreTest, RangeReadsStartAtThePageOfTheStartKey) {
    auto store = open_store();
    fill(*store, 0, 5000);
    remove(*store, key_of(2001));
    ASSERT_TRUE(store->flush());
    const KvPairs range = scan_from(*store, key_of(2000), key_of(2004));
    EXPECT_EQ(range, (KvPairs{{key_of(2000), value_of(2000)}, {key_of(2002), value_of(2002)},
                              {key_of(2003), value_of(2003)}}));
    EXPECT_EQ(scan_from(*store, "key0001999x", key_of(2001)), (KvPairs{{key_of(2000), value_of(2000)}}));
    EXPECT_TRUE(scan_from(*store, "zzz", std::nullopt).empty());
    EXPECT_EQ(scan_from(*store, "", key_of(1)), (KvPairs{{key_of(0), value_of(0)}}));
}

TEST_F(TableStoreTest, ThePageCacheKeepsSixtyFourPagesLeastRecentlyUsedOut) {
    auto store = open_store();
    // Values of 1000 bytes: four entries to a page.
    const std::string value(1000, 'v');
    for (size_t i = 0; i < 5000; ++i) put(*store, key_of(i), value);
    ASSERT_TRUE(store->flush());
    ASSERT_EQ(store->page_count(), 1250u);

    EXPECT_EQ(get(*store, "a"), std::nullopt);
    EXPECT_EQ(store->page_cache().size(), 0u) << "a key below every page reads no page";
    for (size_t page = 0; page < 64; ++page) ASSERT_EQ(get(*store, key_of(page * 4)), value);
    EXPECT_EQ(store->page_cache().size(), 64u);
    ASSERT_EQ(get(*store, key_of(1)), value);  // page 0 becomes the most recent
    ASSERT_EQ(get(*store, key_of(64 * 4)), value);
    EXPECT_EQ(store->page_cache().size(), 64u);
    EXPECT_TRUE(store->page_cache().contains(0));
    EXPECT_FALSE(store->page_cache().contains(1));
    EXPECT_TRUE(store->page_cache().contains(64));
}

TEST_F(TableStoreTest, ACompactionEmptiesTheCacheWithTheIndex) {
    auto store = open_store();
    fill(*store, 100, 5100);
    ASSERT_EQ(get(*store, key_of(100)), value_of(100));
    ASSERT_TRUE(store->page_cache().contains(0));
    // Keys in front of every page shift which page holds what.
    fill(*store, 0, 100, "front-");
    for (size_t i = 5100; i < 10000; ++i) put(*store, key_of(i), value_of(i));
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->page_cache().size(), 0u);
    EXPECT_EQ(get(*store, key_of(0)), value_of(0, "front-"));
    EXPECT_EQ(get(*store, key_of(100)), value_of(100));
}

TEST_F(TableStoreTest, ReopenRestoresLoggedEntriesAndTheirDeletions) {
    auto store = open_store();
    fill(*store, 0, 5000);
    remove(*store, key_of(10));
    put(*store, key_of(11), "new");
    put(*store, "zz", "tail");
    ASSERT_TRUE(store->flush());
    put(*store, "memtable-only", "lost at close");
    store.reset();

    store = open_store();
    EXPECT_EQ(store->logged_size(), 3u);
    EXPECT_EQ(store->memtable_size(), 0u);
    EXPECT_EQ(get(*store, key_of(10)), std::nullopt);
    EXPECT_EQ(get(*store, key_of(11)), "new");
    EXPECT_EQ(get(*store, "zz"), "tail");
    EXPECT_EQ(get(*store, "memtable-only"), std::nullopt);
    EXPECT_EQ(store->scan()->size(), 5000u);
}

TEST_F(TableStoreTest, ATornLogTailIsCutSoThatLaterRecordsAreReadAndItsBytesAreKept) {
    auto store = open_store();
    fill(*store, 0, 3);
    store.reset();
    const std::string good = read(files().log);
    const std::string tail = encode_log_record("torn", "x").substr(0, 7);
    const std::string torn = good + tail;
    write(files().log, torn);

    // A cut that fails (its copy cannot be written, the log cannot be
    // truncated) fails the open, changing nothing, and says why; the next
    // open cuts.
    for (const auto& [op, code] : {std::pair{FileOp::Write, ENOSPC}, std::pair{FileOp::Truncate, EIO}}) {
        inject_file_fault(op, 1, code);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(TableStore::open(files()));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(file_fault_pending());
        EXPECT_EQ(read(files().log), torn);
        EXPECT_FALSE(fs::exists(kept(1)));
        for (const std::string& part :
             {files().log, "at byte " + std::to_string(good.size()), kept(1), std::string(std::strerror(code))})
            EXPECT_NE(said.find(part), std::string::npos) << part << " in: " << said;
    }
    ::testing::internal::CaptureStderr();
    store = open_store();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store->logged_size(), 3u);
    EXPECT_EQ(read(files().log), good) << "the torn tail is cut at open";
    EXPECT_EQ(read(kept(1)), tail) << "and kept beside the log";
    for (const std::string& part :
         {files().log, "at byte " + std::to_string(good.size()), std::to_string(tail.size()) + " bytes", kept(1)})
        EXPECT_NE(said.find(part), std::string::npos) << part << " in: " << said;
    put(*store, "later", "seen");
    ASSERT_TRUE(store->flush());
    store.reset();
    store = open_store();
    EXPECT_EQ(get(*store, "later"), "seen");

    // The next cut keeps its bytes in the next file.
    store.reset();
    write(files().log, read(files().log) + tail);
    store = open_store();
    EXPECT_EQ(read(kept(2)), tail);
    EXPECT_EQ(read(kept(1)), tail);
}

// A log whose name leaves no room for ".cut-<n>" (the longest stems a table
// may have) keeps its cut bytes under its name shortened; the open cuts as
// for any other name.
TEST_F(TableStoreTest, TheLongestNamesKeepTheirCutBytesUnderAShortenedName) {
    for (const size_t length : {246u, 247u}) {
        SCOPED_TRACE(length);
        const TableFiles long_files = table_files(dir_.string(), std::string(length, 'n'));
        {
            auto store = TableStore::open(long_files);
            ASSERT_TRUE(store) << store.error().display();
            fill(**store, 0, 3);
        }
        const std::string good = read(long_files.log);
        const std::string tail = encode_log_record("torn", "x").substr(0, 7);
        for (unsigned n = 1; n <= 2; ++n) {
            write(long_files.log, good + tail);
            ::testing::internal::CaptureStderr();
            auto store = TableStore::open(long_files);
            const std::string said = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(store) << store.error().display();
            EXPECT_EQ((*store)->logged_size(), 3u);
            EXPECT_EQ(read(long_files.log), good);
            const std::string copy = cut_copy_path(long_files.log, n);
            EXPECT_EQ(read(copy), tail) << n;
            EXPECT_NE(said.find(copy), std::string::npos) << said;
            EXPECT_LE(fs::path(copy).filename().string().size(), size_t{NAME_MAX});
            EXPECT_EQ(fs::path(copy).parent_path(), dir_);
        }
    }
}

// The next record is looked for only where a bad record's lengths say it
// ends. An intact one there means damage in the middle: the open fails,
// naming the file, and cuts nothing. Anything else is a torn tail, cut off
// (a record claiming to end past the end of the log among them, whatever
// its value holds), except that a store opened with FailOnChecksum refuses
// a whole record failing its checksum or with a damaged length.
TEST_F(TableStoreTest, ADamagedLogMiddleFailsTheOpenAndATornTailIsCut) {
    const std::string name;  // an earlier build's name record makes no difference: see TheFilesBelongToOneTable
    const std::string first = encode_log_record("a", "1");
    const std::string second = encode_log_record("b", "2");
    const std::string third = encode_log_record("c", "3");
    auto flipped = [](std::string record) {
        record[record.size() - 6] ^= 0x01;  // the last value byte
        return record;
    };
    std::string huge_length = second;
    huge_length[0] = '\xff';
    std::string longer_value = third;  // its value length claims one byte past the end
    longer_value[4 + 1] += 1;
    // A torn append whose value holds whole, intact records.
    const std::string holding_records = encode_log_record("d", second + third + first);
    const std::string torn_holding_records = holding_records.substr(0, holding_records.size() - 3);
    struct Case {
        std::string_view name;
        std::string log;
        TailDamage tail_damage;
        std::optional<std::string> cut_to;  // none: the open fails
    };
    const std::vector<Case> cases = {
        {"a checksum failure in the middle", name + first + flipped(second) + third, TailDamage::Cut, std::nullopt},
        {"a length past the end in the middle", name + first + huge_length + third, TailDamage::Cut, name + first},
        {"a zeroed record in the middle", name + first + std::string(second.size(), '\0') + third, TailDamage::Cut,
         name + first},
        {"a checksum failure at the tail", name + first + second + flipped(third), TailDamage::Cut,
         name + first + second},
        {"a record cut short at the tail", name + first + second + third.substr(0, 9), TailDamage::Cut,
         name + first + second},
        {"a torn append holding records", name + first + torn_holding_records, TailDamage::Cut, name + first},
        {"a strict log: a torn append holding records", name + first + torn_holding_records,
         TailDamage::FailOnChecksum, name + first},
        {"a strict log: checksum failure at the tail", name + first + second + flipped(third),
         TailDamage::FailOnChecksum, std::nullopt},
        {"a damaged length at the tail", name + first + second + longer_value, TailDamage::Cut, name + first + second},
        {"a strict log: record cut short at the tail", name + first + second + third.substr(0, 9),
         TailDamage::FailOnChecksum, name + first + second},
        {"a strict log: damaged key length at the tail", name + first + second + huge_length,
         TailDamage::FailOnChecksum, std::nullopt},
        {"a strict log: damaged value length at the tail", name + first + second + longer_value,
         TailDamage::FailOnChecksum, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(files().log, c.log);
        auto store = TableStore::open(files(), c.tail_damage);
        if (!c.cut_to) {
            ASSERT_FALSE(store);
            const auto* storage = store.error().as<err::Storage>();
            ASSERT_NE(storage, nullptr) << store.error().display();
            EXPECT_NE(storage->text.find(files().log), std::string::npos) << storage->text;
            EXPECT_EQ(read(files().log), c.log) << "nothing is cut";
            EXPECT_EQ(take_kept(), std::nullopt);
            continue;
        }
        ASSERT_TRUE(store) << store.error().display();
        EXPECT_EQ(read(files().log), *c.cut_to);
        EXPECT_EQ(take_kept(), c.log.substr(c.cut_to->size())) << "what is cut is kept";
    }
}

// One flipped bit in the key or the value length of a synced record makes
// it claim to end past the end of the log, or inside it. Either way one bit
// set right gives an intact record, which no torn append does: the open
// fails under either tail rule, naming the file and the record's byte, and
// cuts nothing. So for a record in the middle of three flushes' records,
// and for the last one.
TEST_F(TableStoreTest, AFlippedLengthBitFailsTheOpen) {
    {
        auto store = open_store();
        for (size_t flush = 0; flush < 3; ++flush) fill(*store, 30 * flush, 30 * flush + 30);
    }
    const std::string log = read(files().log);
    const std::vector<size_t> starts = testing::table_log_record_starts(log);
    ASSERT_EQ(starts.size(), 90u);
    for (const size_t record : {size_t{45}, size_t{89}}) {
        const size_t at = starts[record];
        const size_t value_length_at = at + 4 + load_le<uint32_t>(std::string_view(log).substr(at));
        for (const TailDamage tail_damage : {TailDamage::Cut, TailDamage::FailOnChecksum}) {
            for (const size_t field : {at, value_length_at}) {
                for (unsigned bit = 0; bit < 32; ++bit) {
                    SCOPED_TRACE(::testing::Message() << "record " << record << ", field at " << field << ", bit "
                                                      << bit << (tail_damage == TailDamage::Cut ? "" : ", strict"));
                    std::string damaged = log;
                    damaged[field + bit / 8] ^= static_cast<char>(1u << (bit % 8));
                    write(files().log, damaged);
                    auto store = TableStore::open(files(), tail_damage);
                    ASSERT_FALSE(store) << "opened with " << (*store)->logged_size() << " records";
                    const auto* storage = store.error().as<err::Storage>();
                    ASSERT_NE(storage, nullptr) << store.error().display();
                    EXPECT_NE(storage->text.find(files().log + " is damaged at byte " + std::to_string(at)),
                              std::string::npos)
                        << storage->text;
                    ASSERT_EQ(read(files().log), damaged) << "nothing is cut";
                }
            }
        }
    }
    EXPECT_EQ(take_kept(), std::nullopt);
}

// Within the bytes the engine recorded as synced, damage that reads as a
// torn tail (random bytes over records, as a bad sector leaves them, or a
// page of zeros) fails the open; after them a torn append is cut as before.
// So does a log that the record does not hold for: shorter than it says,
// or without the checksum it names where it says. Unless the record may be
// stale, as an earlier build's may (it emptied the log at a compaction):
// it then changes nothing. The store then tells what it knows to be
// synced: that record, or without one what the open found, which it
// syncs; after its next sync, all it synced.
TEST_F(TableStoreTest, DamageWithinTheRecordedSyncedLengthFailsTheOpen) {
    std::string log;
    for (size_t i = 0; i < 90; ++i) log += encode_log_record(key_of(i), std::string(100, 'v') + value_of(i));
    const SyncedLength synced{log.size(), load_le<uint32_t>(std::string_view(log).substr(log.size() - 4))};
    std::string bad_sector = log;
    std::mt19937 random(5);
    for (size_t i = 4096; i < 4096 + 512; ++i) bad_sector[i] = static_cast<char>(random());
    std::string lost_page = log;
    lost_page.replace(4096, 4096, 4096, '\0');
    const std::string torn_append = encode_log_record("zz", "later").substr(0, 9);
    const std::string rewritten = encode_log_record("new", "1");
    struct Case {
        std::string_view name;
        std::string log;
        std::optional<SyncedLength> synced;
        bool opens;
        bool opens_strictly;  // a strict log refuses a record failing its checksum anyway
    };
    const SyncedLength of_another_log{synced.length, synced.last_checksum ^ 1};
    const SyncedLength stale{synced.length, synced.last_checksum, true};
    const SyncedLength stale_of_another_log{synced.length, synced.last_checksum ^ 1, true};
    const std::vector<Case> cases = {
        {"a bad sector within the synced bytes", bad_sector, synced, false, false},
        {"a lost page within the synced bytes", lost_page, synced, false, false},
        {"a torn append after them", log + torn_append, synced, true, true},
        {"a bad sector, nothing recorded", bad_sector, std::nullopt, true, false},
        {"a log holding another checksum at the recorded length", log + torn_append, of_another_log, false, false},
        {"a log shorter than the recorded length", rewritten + torn_append, synced, false, false},
        {"a bad sector within the synced bytes, a stale record", bad_sector, stale, false, false},
        {"a bad sector, a stale record of another log", bad_sector, stale_of_another_log, true, false},
        {"a log emptied and written again since, a stale record", rewritten + torn_append, stale, true, true},
    };
    for (const TailDamage tail_damage : {TailDamage::Cut, TailDamage::FailOnChecksum}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (tail_damage == TailDamage::Cut ? "" : ", strict"));
            write(files().log, c.log);
            auto store = TableStore::open(files(), tail_damage, c.synced);
            if (!(tail_damage == TailDamage::Cut ? c.opens : c.opens_strictly)) {
                ASSERT_FALSE(store);
                EXPECT_NE(store.error().display().find(files().log), std::string::npos) << store.error().display();
                EXPECT_EQ(read(files().log), c.log);
                EXPECT_EQ(take_kept(), std::nullopt);
                continue;
            }
            ASSERT_TRUE(store) << store.error().display();
            const std::string cut = read(files().log);
            EXPECT_LT(cut.size(), c.log.size());
            EXPECT_EQ(cut + take_kept().value_or(""), c.log) << "what is cut is kept";
        }
    }

    fs::remove(files().log);
    auto missing = TableStore::open(files(), TailDamage::Cut, synced);
    ASSERT_FALSE(missing) << "a missing log lost its synced bytes";
    EXPECT_NE(missing.error().display().find(files().log), std::string::npos) << missing.error().display();
    EXPECT_FALSE(fs::exists(files().log));
    EXPECT_TRUE(TableStore::open(files(), TailDamage::Cut, stale)) << "unless the record may be stale";

    write(files().log, log);
    auto store = TableStore::open(files(), TailDamage::Cut, synced);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->synced_length(), synced);
    store = TableStore::open(files(), TailDamage::Cut, stale);
    EXPECT_EQ((*store)->synced_length(), synced) << "a stale record that holds is the log's own";
    store = TableStore::open(files());
    EXPECT_EQ((*store)->synced_length(), synced) << "an open without a record syncs what it found";
    ASSERT_TRUE((*store)->put_durably("zz", make_shared_bytes("later")));
    const std::string longer = read(files().log);
    EXPECT_EQ((*store)->synced_length(),
              (SyncedLength{longer.size(), load_le<uint32_t>(std::string_view(longer).substr(longer.size() - 4))}));
}

// A power loss can leave a page of an unsynced append as zeros while later
// pages reached the disk. Such a lost page is a torn tail, under either
// tail rule, and the synced records before it open: where it swallows
// whole records (no record starts where the damaged one ends), and where it
// lies inside one large record followed only by the rest of its append
// (keys rising, as a flush writes them). Followed by records of a later
// append, whose sync would have written it, it is damage.
TEST_F(TableStoreTest, ALostPageInAnUnsyncedAppendIsATornTail) {
    std::string synced;
    for (const char* key : {"m", "n", "o"}) synced += encode_log_record(key, "synced");
    const size_t lost_page = (synced.size() / 4096 + 2) * 4096;
    // One flush's records, keys rising; the 21st, when large, holds the
    // lost page whole.
    const auto append = [](bool large) {
        std::string records;
        for (int i = 0; i < 60; ++i)
            records += encode_log_record(key_of(i), std::string(large && i == 20 ? 10000 : 300, 'v'));
        return records;
    };
    const auto lose_page = [&](std::string log) {
        log.replace(lost_page, 4096, 4096, '\0');
        return log;
    };
    for (const TailDamage tail_damage : {TailDamage::Cut, TailDamage::FailOnChecksum}) {
        for (const bool large : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (tail_damage == TailDamage::Cut ? "cut" : "fail on checksum")
                                              << (large ? ", inside a large record" : ", over small records"));
            const std::string damaged = lose_page(synced + append(large));
            write(files().log, damaged);
            auto store = TableStore::open(files(), tail_damage);
            ASSERT_TRUE(store) << store.error().display();
            for (const char* key : {"m", "n", "o"}) EXPECT_EQ(get(**store, key), "synced") << key;
            EXPECT_EQ(get(**store, key_of(59)), std::nullopt);
            const std::string cut = read(files().log);
            EXPECT_GT(cut.size(), synced.size()) << "whole records before the lost page stay";
            EXPECT_LT(cut.size(), lost_page);
            EXPECT_EQ(cut + take_kept().value_or(""), damaged) << "what is cut is kept";
        }
        const std::string damaged = lose_page(synced + append(true) + append(false));
        write(files().log, damaged);
        ASSERT_FALSE(TableStore::open(files(), tail_damage)) << "a later append follows the lost page";
        EXPECT_EQ(read(files().log), damaged);
    }
}

// A page lost to a power loss can hold the first bytes of an unsynced
// append while the page after it reached the disk: the append's first
// record then reads as zeros up to the page boundary and as written after
// it. That is a torn tail under either tail rule, wherever the boundary
// falls: one byte into the record (its key length, a power of two, reads
// as zero, and one bit set right gives the record back), or further in.
TEST_F(TableStoreTest, AnAppendWhoseFirstPageWasLostIsATornTail) {
    constexpr size_t kPage = 4096;
    // Synced records ending `before` bytes ahead of a page boundary.
    const auto synced_to = [](size_t end) {
        std::string log;
        for (const char* key : {"m", "n", "o"}) log += encode_log_record(key, "synced");
        const size_t rest = end - log.size();
        return log + encode_log_record("p", std::string(rest - log_record_size(1, 0), 'v'));
    };
    struct Case {
        std::string_view name;
        size_t before;  // bytes of the appended record before the boundary
        std::string key;
    };
    const Case cases[] = {
        {"one byte, a key of 8 bytes", 1, "key00001"},
        {"one byte, a key of 16 bytes", 1, "key0000000000001"},
        {"96 bytes", 96, "key00001"},
    };
    for (const TailDamage tail_damage : {TailDamage::Cut, TailDamage::FailOnChecksum}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (tail_damage == TailDamage::Cut ? "" : ", strict"));
            const std::string synced = synced_to(kPage - c.before);
            std::string damaged = synced + encode_log_record(c.key, std::string(300, 'v'));
            damaged.replace(synced.size(), c.before, c.before, '\0');
            write(files().log, damaged);
            auto store = TableStore::open(files(), tail_damage);
            if (!store) {
                ADD_FAILURE() << store.error().display();
                continue;
            }
            EXPECT_EQ(get(**store, "o"), "synced");
            EXPECT_EQ(read(files().log), synced);
            EXPECT_EQ(synced + take_kept().value_or(""), damaged) << "what is cut is kept";
        }
    }
}

// Opening costs one read of the log from the damage on: a damaged last
// record of 8 MiB opens at once (the test's time limit bounds it). Its
// value reads as plausible lengths at every fourth byte, so that a search
// for records at every offset inside it would checksum 128 KiB at each and
// take minutes.
TEST_F(TableStoreTest, ADamagedLargeLastRecordIsCutInOneRead) {
    const std::string first = encode_log_record("a", "1");
    std::string lengths;
    while (lengths.size() < (8u << 20)) append_le<uint32_t>(lengths, 65536);
    std::string last = encode_log_record("b", lengths);
    last[last.size() / 2] ^= 0x01;
    for (const TailDamage tail_damage : {TailDamage::Cut, TailDamage::FailOnChecksum}) {
        write(files().log, first + last);
        auto store = TableStore::open(files(), tail_damage);
        if (tail_damage == TailDamage::FailOnChecksum) {
            EXPECT_FALSE(store) << "a strict log refuses a record failing its checksum";
            continue;
        }
        ASSERT_TRUE(store) << store.error().display();
        EXPECT_EQ(get(**store, "a"), "1");
        EXPECT_EQ(size_of(files().log), first.size());
    }
}

using testing::legacy_name_record;

// "a/b" and "a_b" share the files of the stem a_b. They belong to "a_b" (the
// stem's own name) once they hold anything without an owner record, to no
// one while empty, and to "a/b" once it has flushed: its owner record
// "a_b.name" goes first. Either way the log holds nothing but the format's
// records, and the files of another are refused, changing nothing. An
// earlier build's name record in the log counts as an owner record; the
// compaction that empties such a log writes "a_b.name" first, for "a/b"
// alone.
TEST_F(TableStoreTest, TheFilesBelongToOneTable) {
    const TableFiles stem_named = table_files(dir_.string(), "a_b");
    const TableFiles other = table_files(dir_.string(), "a/b");
    ASSERT_EQ(other.log, stem_named.log);
    ASSERT_EQ(other.owner_record, path("a_b.name"));
    const auto refused = [&](const TableFiles& files, const std::string& owner) {
        const std::vector<std::string> before = entries();
        const std::string log_before = read(files.log);
        auto store = TableStore::open(files);
        if (store) return ::testing::AssertionFailure() << "opened";
        if (!store.error().is<err::Storage>() || store.error().display().find("'" + owner + "'") == std::string::npos)
            return ::testing::AssertionFailure() << store.error().display();
        if (entries() != before || read(files.log) != log_before) return ::testing::AssertionFailure() << "changed";
        return ::testing::AssertionSuccess();
    };
    const auto opened = [](const TableFiles& files) {
        auto store = TableStore::open(files);
        EXPECT_TRUE(store) << store.error().display();
        return store ? *std::move(store) : nullptr;
    };

    // Empty files belong to no one; records without an owner record to "a_b".
    EXPECT_FALSE(opened(other)->owns_files());
    auto store = opened(stem_named);
    EXPECT_FALSE(store->owns_files());
    put(*store, "k", "v");
    ASSERT_TRUE(store->flush());
    store.reset();
    EXPECT_EQ(read(stem_named.log), encode_log_record("k", "v"));
    EXPECT_TRUE(opened(stem_named)->owns_files());
    EXPECT_TRUE(refused(other, "a_b"));

    // "a/b" on empty files records itself before its first record.
    for (const std::string& file : {stem_named.log, stem_named.data}) fs::remove(file);
    store = opened(other);
    put(*store, "k", "w");
    ASSERT_TRUE(store->flush());
    store.reset();
    EXPECT_EQ(read(other.owner_record), "a/b");
    EXPECT_EQ(read(other.log), encode_log_record("k", "w"));
    EXPECT_TRUE(opened(other)->owns_files());
    EXPECT_TRUE(refused(stem_named, "a/b"));

    // An earlier build's log, whose name record says whose it is.
    fs::remove(other.owner_record);
    write(other.log, legacy_name_record("a/b") + encode_log_record("k", "old"));
    EXPECT_TRUE(refused(stem_named, "a/b"));
    store = opened(other);
    EXPECT_EQ(get(*store, "k"), "old");
    fill(*store, 0, TableStore::kCompactionThreshold);  // empties the log
    store.reset();
    EXPECT_EQ(read(other.log), "");
    EXPECT_EQ(read(other.owner_record), "a/b");
    EXPECT_TRUE(refused(stem_named, "a/b"));
    EXPECT_EQ(get(*opened(other), "k"), "old");

    write(files().log, legacy_name_record("t") + encode_log_record("k", "t's"));
    store = open_store();
    EXPECT_TRUE(store->owns_files());
    fill(*store, 0, TableStore::kCompactionThreshold);
    EXPECT_EQ(read(files().log), "") << "the stem's own name records nothing";
    EXPECT_FALSE(fs::exists(files().owner_record));
    EXPECT_EQ(get(*store, "k"), "t's");
}

// "" and ".wos" share the log ".wos.wal" but not their data files; pages in
// ".wos.wos" make the log the one of ".wos", its default owner, even with
// the log empty after a compaction.
TEST_F(TableStoreTest, TheEmptyNameIsRefusedTheLogOfDotWosWhosePagesHoldRows) {
    const TableFiles dot_wos = table_files(dir_.string(), ".wos");
    const TableFiles empty_name = table_files(dir_.string(), "");
    ASSERT_EQ(dot_wos.log, empty_name.log);
    ASSERT_NE(dot_wos.data, empty_name.data);
    {
        auto store = *TableStore::open(dot_wos);
        fill(*store, 0, TableStore::kCompactionThreshold);
        ASSERT_GT(store->page_count(), 0u);
    }
    ASSERT_EQ(size_of(dot_wos.log), 0u);
    auto refused = TableStore::open(empty_name);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("'.wos'"), std::string::npos) << refused.error().display();
}

TEST_F(TableStoreTest, ALogThatOutgrowsTheDataFileIsCompacted) {
    auto store = open_store();
    const std::string big(1000, 'x');
    uint64_t largest_log = 0;
    for (int round = 0; round < 60; ++round) {
        for (size_t i = 0; i < 200; ++i) put(*store, key_of(i), std::to_string(round) + big);
        ASSERT_TRUE(store->flush());
        largest_log = std::max(largest_log, size_of(files().log));
    }
    EXPECT_LE(largest_log, TableStore::kCompactionLogBytes + 200 * 1100) << "compacted once past the limit";
    EXPECT_GT(store->page_count(), 0u);
    store.reset();
    store = open_store();
    EXPECT_EQ(get(*store, key_of(7)), "59" + big);
    EXPECT_EQ(store->scan()->size(), 200u);
}

// Entries put durably are in the log already, so a flush finds the memtable
// empty: it still compacts the log once it outgrows the data file.
TEST_F(TableStoreTest, AFlushCompactsWhatPutDurablyLogged) {
    auto store = open_store();
    const std::string big(100 * 1024, 'x');
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(store->put_durably("k", make_shared_bytes(std::to_string(round) + big)));
    }
    ASSERT_GT(size_of(files().log), TableStore::kCompactionLogBytes);
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(size_of(files().log), 0u) << "compacted into the data file";
    EXPECT_EQ(store->logged_size(), 0u);
    EXPECT_EQ(get(*store, "k"), "49" + big);
    store.reset();
    store = open_store();
    EXPECT_EQ(get(*store, "k"), "49" + big);
}

// While a checkpoint may record the log's length, a compaction leaves the
// log in place, its records repeating the pages, and leaves it out of what
// the store reports as synced; once no checkpoint records it, the log is
// emptied. Records flushed in between are appended behind the compacted
// ones, which then wait for the next compaction. Neither the compacted
// records nor a reopen over them make the store compact again and again.
TEST_F(TableStoreTest, ACompactedLogThatACheckpointMayRecordWaitsToBeEmptied) {
    auto store = open_store();
    ASSERT_TRUE(store->note_log_recorded(true));
    const std::string big(1000, 'x');
    for (size_t i = 0; i < TableStore::kCompactionThreshold; ++i) put(*store, key_of(i), big);
    ASSERT_TRUE(store->flush());
    ASSERT_GT(store->page_count(), 0u);
    const uint64_t compacted = size_of(files().log);
    EXPECT_GT(compacted, TableStore::kCompactionLogBytes) << "left in place";
    EXPECT_EQ(store->logged_size(), 0u);
    EXPECT_EQ(store->synced_length(), std::nullopt) << "no checkpoint is to record it";
    const std::string data = read(files().data);
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(read(files().data), data) << "no compaction again";

    // A crash here reopens to the same rows, the log read over the pages.
    {
        auto reopened = open_store();
        EXPECT_EQ(reopened->logged_size(), TableStore::kCompactionThreshold);
        EXPECT_EQ(get(*reopened, key_of(7)), big);
        EXPECT_EQ(reopened->scan()->size(), TableStore::kCompactionThreshold);
    }

    ASSERT_TRUE(store->note_log_recorded(false));
    EXPECT_EQ(size_of(files().log), 0u) << "emptied once no checkpoint records it";
    EXPECT_EQ(get(*store, key_of(7)), big);

    // A record flushed before a checkpoint stops recording the log keeps
    // the compacted ones in place, and the log is reported whole.
    ASSERT_TRUE(store->note_log_recorded(true));
    for (size_t i = 0; i < TableStore::kCompactionThreshold; ++i) put(*store, key_of(i), "again");
    ASSERT_TRUE(store->flush());
    ASSERT_TRUE(store->put_durably("later", make_shared_bytes("1")));
    const std::string log = read(files().log);
    ASSERT_TRUE(store->note_log_recorded(false));
    EXPECT_EQ(read(files().log), log) << "it holds a record the pages lack";
    EXPECT_EQ(store->synced_length(),
              (SyncedLength{log.size(), load_le<uint32_t>(std::string_view(log).substr(log.size() - 4))}));
    EXPECT_EQ(store->logged_size(), 1u);
    store.reset();
    store = open_store();
    EXPECT_EQ(get(*store, key_of(7)), "again");
    EXPECT_EQ(get(*store, "later"), "1");
}

TEST_F(TableStoreTest, DamagedDataFilesAreRefused) {
    {
        auto store = open_store();
        fill(*store, 0, 5000);
    }
    const std::string good = read(files().data);
    PageLayout layout;
    {
        auto data = File::open(files().data, O_RDONLY);
        layout = *read_page_layout(*data);
    }
    const uint64_t index_offset = layout.index_offset;

    // Damage that open finds.
    const struct {
        const char* name;
        std::string bytes;
    } at_open[] = {
        {"a wrong footer magic", good.substr(0, good.size() - 1) + "X"},
        {"an index offset past the footer", [&] {
             std::string bytes = good;
             bytes[good.size() - 16 + 5] = 0x7F;
             return bytes;
         }()},
        {"a page count beyond the index", [&] {
             std::string bytes = good;
             bytes[good.size() - 8 + 1] = 0x10;
             return bytes;
         }()},
        {"a damaged index", [&] {
             std::string bytes = good;
             bytes[index_offset] = 0x55;
             return bytes;
         }()},
    };
    for (const auto& c : at_open) {
        write(files().data, c.bytes);
        auto store = TableStore::open(files());
        ASSERT_FALSE(store) << c.name;
        EXPECT_TRUE(store.error().is<err::Storage>()) << c.name << ": " << store.error().display();
    }

    // A damaged page opens, but reading it fails and leaves the other pages
    // readable.
    std::string bad_page = good;
    bad_page[layout.page_begin(1) + 20] ^= 0x01;
    write(files().data, bad_page);
    auto store = open_store();
    auto on_bad_page = store->get(layout.index[1].first_key);
    ASSERT_FALSE(on_bad_page);
    EXPECT_TRUE(on_bad_page.error().is<err::Storage>());
    EXPECT_TRUE(store->scan().error().is<err::Storage>());
    EXPECT_EQ(get(*store, key_of(0)), value_of(0));
    // A data file of 15 bytes holds no pages, whatever they say.
    store.reset();
    write(files().data, good.substr(0, 15));
    EXPECT_TRUE(open_store()->scan()->empty());
}

TEST_F(TableStoreTest, KeysAndValuesOfFourGibibytesAreRefused) {
    auto store = open_store();
    const char byte = 'k';
    // Only the length is looked at before the refusal.
    const std::string_view huge_key(&byte, size_t{1} << 32);
    auto refused = store->insert(huge_key, make_shared_bytes("v"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<err::Storage>());
    EXPECT_EQ(store->memtable_size(), 0u);
    EXPECT_TRUE(TableStore::check_lengths(std::string_view(&byte, TableStore::kMaxLength), nullptr));
}

TEST_F(TableStoreTest, ALeftoverCompactionFileIsRemovedAtOpen) {
    open_store();
    write(files().compaction, "half a data file");
    auto store = open_store();
    EXPECT_FALSE(fs::exists(files().compaction));
}

TEST_F(TableStoreTest, AFailedLogAppendKeepsItsEntriesAndIsWrittenAgain) {
    auto store = open_store();
    fill(*store, 0, 10);
    const uint64_t synced = size_of(files().log);
    for (size_t i = 10; i < 200; ++i) put(*store, key_of(i), std::string(100, 'x'));
    with_file_size_limit(synced + 1000, [&] {
        auto flushed = store->flush();
        ASSERT_FALSE(flushed);
        EXPECT_TRUE(flushed.error().is<err::Io>());
    });
    EXPECT_EQ(store->memtable_size(), 190u);
    EXPECT_EQ(get(*store, key_of(150)), std::string(100, 'x'));
    EXPECT_GT(size_of(files().log), synced) << "part of the append reached the file";

    // The cut-back before the retry fails too: the flush fails and keeps its
    // entries, and the next one cuts.
    put(*store, key_of(150), "newer");
    inject_file_fault(FileOp::Truncate, 1, EIO);
    ASSERT_FALSE(store->flush());
    EXPECT_FALSE(file_fault_pending());
    EXPECT_EQ(store->memtable_size(), 190u);
    ASSERT_TRUE(store->flush());
    store.reset();
    store = open_store();
    EXPECT_EQ(store->logged_size(), 200u) << "the failed bytes were cut before the retry";
    EXPECT_EQ(get(*store, key_of(150)), "newer");
    EXPECT_EQ(get(*store, key_of(199)), std::string(100, 'x'));
}

TEST_F(TableStoreTest, AFailedCompactionKeepsTheOldFilesAndTheLoggedEntries) {
    auto store = open_store();
    fill(*store, 0, 20000);
    const std::string old_data = read(files().data);
    fill(*store, 20000, 24999, "second-");
    const uint64_t log_size = size_of(files().log);
    ASSERT_LT(log_size, old_data.size());
    put(*store, "last", "entry");
    with_file_size_limit(old_data.size() + 1000, [&] {
        auto flushed = store->flush();
        ASSERT_FALSE(flushed);
        EXPECT_TRUE(flushed.error().is<err::Io>());
    });
    EXPECT_EQ(read(files().data), old_data);
    EXPECT_FALSE(fs::exists(files().compaction));
    EXPECT_EQ(store->logged_size(), 5000u);
    EXPECT_EQ(get(*store, key_of(22000)), value_of(22000, "second-"));
    EXPECT_EQ(get(*store, "last"), "entry");
    EXPECT_EQ(get(*store, key_of(100)), value_of(100));

    store.reset();
    store = open_store();
    EXPECT_EQ(store->logged_size(), 5000u);
    ASSERT_TRUE(store->scan());
    EXPECT_EQ(store->scan()->size(), 25000u);
}

}  // namespace
}  // namespace vyk
