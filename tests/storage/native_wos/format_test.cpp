// The byte layouts of pages, data files and table-log records, and what
// their readers refuse.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "storage/native_wos/data_file.hpp"
#include "storage/native_wos/page.hpp"
#include "storage/native_wos/synced_logs.hpp"
#include "storage/native_wos/table_log.hpp"
#include "support/hex.hpp"
#include "support/scratch_dir.hpp"
#include "util/crc32.hpp"
#include "util/little_endian.hpp"

namespace vyk {
namespace {

using testing::bytes_from_hex;

// Appends `value` in little-endian order through append_le, giving the four-byte length, count and
// CRC fields the expected layouts below are built from.
std::string u32(uint32_t value) {
    std::string out;
    append_le(out, value);
    return out;
}

// The eight-byte counterpart of u32, used for index offsets and synced log lengths.
std::string u64(uint64_t value) {
    std::string out;
    append_le(out, value);
    return out;
}

// `body` followed by its CRC-32, as pages are sealed.
std::string sealed(const std::string& body) { return body + u32(crc32_of(body)); }

// The 10-byte page header: four magic bytes, two version bytes (1), then the entry count. With the
// 4-byte CRC this makes the 14-byte overhead seen in every page size below.
std::string page_header(uint32_t count) { return u32(kWosPageMagic) + std::string("\x01\x00", 2) + u32(count); }

std::string page_entry(const std::string& key, const std::string& value, char tombstone = 0) {
    // An entry costs 9 bytes plus key and value: two length fields and one tombstone byte. For
    // example "k0273" with "v" takes 4+5+4+1+1 = 15 bytes.
    return u32(static_cast<uint32_t>(key.size())) + key + u32(static_cast<uint32_t>(value.size())) + value + tombstone;
}

// A whole data file laid out by DataFileBuilder.
std::string build_data_file(const std::vector<std::pair<std::string, std::string>>& entries,
                            PageLayout* layout = nullptr) {
    std::string file;
    // The sink appends each chunk in the order the builder hands it over and always reports
    // success, so `file` holds exactly what the builder wrote.
    DataFileBuilder builder([&](std::string_view bytes) -> Status {
        file.append(bytes);
        return {};
    });
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    for (const auto& [key, value] : entries) EXPECT_TRUE(builder.add(key, value));
    auto finished = builder.finish();
    EXPECT_TRUE(finished);
    if (layout != nullptr) *layout = *finished;
    return file;
}

std::string storage_text(const EngineError& error) {
    const auto* storage = error.as<err::Storage>();
    // Returns a marker text instead of dereferencing null, so a non-Storage error fails the
    // comparison readably.
    return storage == nullptr ? "not a Storage error: " + error.display() : storage->text;
}

TEST(WosFormatTest, ExactBytesOfRecordsPagesAndFiles) {
    // A log record is the key length, key, value length, value, a deletion byte (0 for a value, 1
    // for a deletion, which stores no value bytes) and then four checksum bytes.
    EXPECT_EQ(encode_log_record("k", "v"), bytes_from_hex("01 00 00 00 6B 01 00 00 00 76 00 E6 7B 81 91"));
    EXPECT_EQ(encode_log_record("k", std::nullopt), bytes_from_hex("01 00 00 00 6B 00 00 00 00 01 47 CC 7C 19"));

    // Header with count 2, then "a"/"1" (11 bytes) and "b"/"22" (12 bytes), then the CRC:
    // 10+11+12+4 = 37 bytes.
    const std::string page = bytes_from_hex(
        "0F B0 8B 0D 01 00 02 00 00 00 01 00 00 00 61 01 00 00 00 31 00 "
        "01 00 00 00 62 02 00 00 00 32 32 00 92 61 34 C0");
    const std::vector<PageEntry> entries = {{"a", "1"}, {"b", "22"}};
    EXPECT_EQ(encode_wos_page(entries), page);
    EXPECT_EQ(encode_wos_page({}), bytes_from_hex("0F B0 8B 0D 01 00 00 00 00 00 8F D8 3F FE"));

    // After the 37-byte page comes the index, one 13-byte entry (key length, "a", offset 0). Then
    // the 16-byte footer: index offset 0x25 = 37 as u64, page count 1 as u32, and four magic
    // bytes.
    EXPECT_EQ(build_data_file({{"a", "1"}, {"b", "22"}}),
              page + bytes_from_hex("01 00 00 00 61 00 00 00 00 00 00 00 00 "
                                    "25 00 00 00 00 00 00 00 01 00 00 00 53 53 4F 57"));
    // With no pages the file is the footer alone: index offset 0, page count 0.
    EXPECT_EQ(build_data_file({}), bytes_from_hex("00 00 00 00 00 00 00 00 00 00 00 00 53 53 4F 57"));
}

TEST(WosFormatTest, FiveThousandKeysCutIntoNineteenPages) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 5000; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "k%04d", i);
        entries.emplace_back(key, "v");
    }
    PageLayout layout;
    const std::string file = build_data_file(entries, &layout);
    // 18 full pages of 4109 bytes plus a last page of 14+86*15 = 1304 give 75266. Adding 19 index
    // entries of 17 bytes (323) and the 16-byte footer gives 75605.
    EXPECT_EQ(file.size(), 75605u);
    EXPECT_EQ(crc32_of(file), 0x8B89AFEFu);  // of the same cut, laid out independently
    ASSERT_EQ(layout.index.size(), 19u);
    // 273 entries of 15 bytes fill 4095 of a page's 4096 payload bytes.
    EXPECT_EQ(layout.index[1], (PageIndexEntry{"k0273", 14 + 273 * 15}));
    // 18 pages of 273 entries hold 4914 keys, so the last page holds the remaining 86.
    EXPECT_EQ(layout.page_end(18) - layout.page_begin(18), 14u + 86 * 15);
}

TEST(WosFormatTest, PageCutAtTheLimit) {
    // A two-byte key plus this value costs 9+2+2037 = 2048, so two such entries fill the 4096
    // payload bytes exactly. The third entry, however small, no longer fits.
    const std::string half(2048 - 9 - 2, 'x');  // an entry of key "kN" costing 2048
    PageLayout layout;
    build_data_file({{"k1", half}, {"k2", half}, {"k3", ""}}, &layout);
    EXPECT_EQ(layout.index.size(), 2u) << "two entries of 2048 share a page, the next starts one";

    const std::string big(5000 - 9 - 2, 'x');
    build_data_file({{"k1", big}, {"k2", ""}}, &layout);
    ASSERT_EQ(layout.index.size(), 2u);
    // The oversized entry's page begins at offset 0, and the page ends after its 14 bytes of
    // overhead plus the entry.
    EXPECT_EQ(layout.page_end(0), 14u + 5000) << "an entry over the limit forms a page alone";
}

TEST(WosFormatTest, PagesDecodeAndSearchInPlace) {
    const std::vector<PageEntry> entries = {{"a", "1"}, {"b", "", true}, {"c", "333"}};
    auto page = decode_wos_page(encode_wos_page(entries));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 3u);
    EXPECT_EQ(page->entry(2), (PageEntry{"c", "333"}));
    // find matches exact keys only. "bb" falls between "b" and "c", and "" sorts below every key;
    // both give nullopt.
    EXPECT_EQ(page->find("b"), (PageEntry{"b", "", true}));
    EXPECT_EQ(page->find("bb"), std::nullopt);
    EXPECT_EQ(page->find(""), std::nullopt);

    auto empty = decode_wos_page(encode_wos_page({}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);

    // Magic and version are not checked; any non-zero flag is a tombstone.
    std::string odd = "XXXX" + std::string("\x07\x00", 2) + u32(1) + page_entry("k", "v", 9);
    auto decoded = decode_wos_page(sealed(odd));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->entry(0).tombstone);
}

TEST(WosFormatTest, DamagedPagesAreRefused) {
    const std::string good = encode_wos_page(std::vector<PageEntry>{{"a", "1"}, {"b", "2"}});
    std::string flipped = good;
    // Byte 15 lies in the first entry's value length. The error is a checksum mismatch, so the CRC
    // is checked before any entry is parsed.
    flipped[15] ^= 0x01;
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"13 bytes", good.substr(0, 13), "WosPage: too short"},
        {"a flipped bit", flipped, "WosPage: checksum mismatch"},
        {"a cut page", good.substr(0, good.size() - 1), "WosPage: checksum mismatch"},
        {"a count beyond the bytes", sealed(page_header(1000) + page_entry("a", "1")),
         "WosPage: entry count exceeds the page"},
        {"a key running past the end", sealed(page_header(1) + u32(50) + "abcdefghij"),
         "WosPage: entry runs past the end of the page"},
        {"a value running past the end", sealed(page_header(1) + u32(1) + "a" + u32(0xFFFFFFFF) + "zzzz"),
         "WosPage: entry runs past the end of the page"},
        {"no tombstone byte", sealed(page_header(1) + u32(1) + "a" + u32(1) + "1"),
         "WosPage: entry runs past the end of the page"},
        {"keys out of order", sealed(page_header(2) + page_entry("b", "") + page_entry("a", "")),
         "WosPage: keys out of order"},
        {"a repeated key", sealed(page_header(2) + page_entry("a", "") + page_entry("a", "")),
         "WosPage: keys out of order"},
    };
    for (const auto& c : cases) {
        auto page = decode_wos_page(c.bytes);
        ASSERT_FALSE(page) << c.name;
        EXPECT_EQ(storage_text(page.error()), c.error) << c.name;
    }
}

TEST(WosFormatTest, DamagedFootersAndIndexesAreRefused) {
    const std::string footer = encode_footer({100, 1});
    EXPECT_EQ(storage_text(decode_footer(footer.substr(0, 12) + "SSOX").error()), "TableStore: invalid footer magic");

    const auto entry = [](const std::string& key, uint64_t offset) {
        // An index entry is the key length, the key, then the page's u64 offset in the data file.
        return u32(static_cast<uint32_t>(key.size())) + key + u64(offset);
    };
    // Each footer is {index offset, page count}. The index must list exactly page-count entries,
    // start at offset 0, and have offsets that strictly increase and stay below the index offset.
    // Its first keys must rise, and it must use up every index byte.
    const struct {
        const char* name;
        std::string index;
        WosFooter footer;
    } cases[] = {
        {"fewer entries than pages", entry("a", 0), {100, 2}},
        {"an entry running past the index", entry("a", 0).substr(0, 10), {100, 1}},
        {"a key length beyond the index", u32(1000) + "a" + u64(0), {100, 1}},
        {"a first offset other than 0", entry("a", 5), {100, 1}},
        {"offsets that do not increase", entry("a", 0) + entry("b", 0), {100, 2}},
        {"an offset at the index", entry("a", 0) + entry("b", 100), {100, 2}},
        {"first keys out of order", entry("b", 0) + entry("a", 50), {100, 2}},
        {"trailing bytes", entry("a", 0) + "x", {100, 1}},
        {"pages without an index", "", {100, 0}},
    };
    for (const auto& c : cases) {
        auto layout = decode_page_index(c.index, c.footer);
        ASSERT_FALSE(layout) << c.name;
        EXPECT_TRUE(layout.error().is<err::Storage>()) << c.name;
    }
    // No pages and no index bytes form a valid, empty layout.
    auto none = decode_page_index("", {0, 0});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(WosFormatTest, PagesMustAgreeWithTheIndex) {
    PageLayout layout;
    // The 5000-byte value cannot share a page, so "a", "b" and "c" land on three separate pages.
    const std::string file = build_data_file({{"a", "1"}, {"b", std::string(5000, 'x')}, {"c", "3"}}, &layout);
    ASSERT_EQ(layout.index.size(), 3u);
    const auto page_bytes = [&](size_t page) {
        return file.substr(layout.page_begin(page), layout.page_end(page) - layout.page_begin(page));
    };
    EXPECT_TRUE(decode_indexed_page(page_bytes(1), layout, 1));
    // Page 0 read where page 1 should be: its first key is not the index's.
    EXPECT_TRUE(decode_indexed_page(page_bytes(0), layout, 1).error().is<err::Storage>());
    // A page reaching into the next page's keys.
    const std::string overlapping = encode_wos_page(std::vector<PageEntry>{{"a", "1"}, {"b", "2"}});
    EXPECT_TRUE(decode_indexed_page(overlapping, layout, 0).error().is<err::Storage>());
    // An empty page.
    EXPECT_TRUE(decode_indexed_page(encode_wos_page({}), layout, 2).error().is<err::Storage>());
}

// Writes `bytes` to a scratch file and reads it back through TableLogReader, bounded by the byte
// length. A failed next() is damage and ends the loop with its message; an empty optional is a
// clean end.
class TableLogTest : public testing::ScratchDirTest {
protected:
    // The records of the log `bytes`, read until the first failure, with
    // that failure's text ("" at a clean end).
    std::pair<std::vector<LogRecord>, std::string> read_log(const std::string& bytes, uint64_t* good_end = nullptr) {
        write(path("t.wal"), bytes);
        auto file = File::open(path("t.wal"), O_RDONLY);
        EXPECT_TRUE(file);
        TableLogReader reader(*file, bytes.size());
        std::vector<LogRecord> records;
        std::string failure;
        for (;;) {
            auto record = reader.next();
            if (!record) {
                EXPECT_TRUE(is_log_damage(record.error()));
                failure = record.error().as<err::Io>()->source.message;
                break;
            }
            if (!*record) break;
            records.push_back(**std::move(record));
        }
        // good_end is the offset just past the last whole record read.
        if (good_end != nullptr) *good_end = reader.good_end();
        return {std::move(records), failure};
    }
};

TEST_F(TableLogTest, ReadsRecordsUntilTheFirstDamagedOne) {
    const std::string first = encode_log_record("a", "1");
    const std::string second = encode_log_record("b", std::nullopt);
    // A 10000-byte value checks that long records are read whole.
    const std::string third = encode_log_record("c", std::string(10000, 'z'));

    auto [all, clean] = read_log(first + second + third);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].key, "a");
    EXPECT_EQ(*all[0].value, "1");
    EXPECT_EQ(all[1].value, nullptr);
    EXPECT_EQ(all[2].value->size(), 10000u);
    EXPECT_EQ(clean, "");

    uint64_t good_end = 0;
    // 20 bytes of the third record are not enough to finish it, so reading stops with two records.
    // The good end falls at the torn record's start.
    auto [cut, torn] = read_log(first + second + third.substr(0, 20), &good_end);
    EXPECT_EQ(cut.size(), 2u);
    EXPECT_EQ(torn, std::string(kUnexpectedEof));
    EXPECT_EQ(good_end, first.size() + second.size());

    std::string corrupt = second;
    // Byte 4 is the key "b" of the second record, so only its checksum fails; reading stops there
    // and never reaches the third.
    corrupt[4] = 'x';
    auto [hidden, mismatch] = read_log(first + corrupt + third);
    EXPECT_EQ(hidden.size(), 1u) << "a bad record hides itself and what follows";
    EXPECT_EQ(mismatch, std::string(kLogChecksumMismatch));

    // A length claiming more than the log holds is a torn record, read no
    // further (nothing of that size is allocated).
    auto [huge, claim] = read_log(first + u32(0xFFFFFFF0) + "k");
    EXPECT_EQ(huge.size(), 1u);
    EXPECT_EQ(claim, std::string(kUnexpectedEof));
}

TEST_F(TableLogTest, ADeletionMarkerWithValueBytesReadsAsDeleted) {
    // A deletion byte of 1 with three value bytes still reads as a deletion, and the checksum
    // covers the bytes as written.
    std::string record = u32(1) + "k" + u32(3) + "abc" + '\x01';
    record += u32(crc32_of(record));
    auto [records, failure] = read_log(record);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value, nullptr);

    // The checksum covers the deleted byte normalised to 1.
    std::string odd = u32(1) + "k" + u32(0) + '\x05';
    std::string normalised = u32(1) + "k" + u32(0) + '\x01';
    auto [odd_records, odd_failure] = read_log(odd + u32(crc32_of(normalised)));
    ASSERT_EQ(odd_records.size(), 1u);
    EXPECT_EQ(odd_records[0].value, nullptr);
}

// The notes of a checkpoint, byte for byte: each log's name, length and
// checksum, the mark of exact lengths, and the CRC. Notes without the mark,
// as an earlier build wrote them, read back as lengths that may be stale,
// and are written back so; bytes that do not decode give nothing.
TEST(SyncedLogsFormatTest, NotesMarkExactLengthsAndReadEarlierOnesAsMaybeStale) {
    // Each log entry is a name length, name, u64 length and u32 checksum, preceded by a count of
    // 2. One trailing byte of 1 marks the lengths as exact before the CRC.
    const std::string entries = u32(2) + u32(5) + "a.wal" + u64(40) + u32(7) + u32(5) + "b.wal" + u64(13) + u32(9);
    const SyncedLogs exact = {{"a.wal", {40, 7}}, {"b.wal", {13, 9}}};
    const SyncedLogs may_be_stale = {{"a.wal", {40, 7, true}}, {"b.wal", {13, 9, true}}};
    EXPECT_EQ(encode_synced_logs(exact), sealed(entries + '\x01'));
    EXPECT_EQ(decode_synced_logs(sealed(entries + '\x01')), exact);
    EXPECT_EQ(decode_synced_logs(sealed(entries)), may_be_stale);
    EXPECT_EQ(encode_synced_logs(may_be_stale), sealed(entries));
    // With no logs there is nothing to write, not even a count or CRC.
    EXPECT_EQ(encode_synced_logs({}), "");
    // The three failing inputs are a mark other than 1, an extra byte after the mark, and four
    // zero bytes in place of the CRC. Each decodes to an empty map.
    for (const std::string& bad : {sealed(entries + '\x02'), sealed(entries + "\x01\x01"), entries + '\x01' + u32(0)})
        EXPECT_EQ(decode_synced_logs(bad), SyncedLogs{}) << bad.size();
}

}  // namespace
}  // namespace vyk
