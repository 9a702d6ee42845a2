// The store's files as the host sees them on disk, read by a reader written
// from the file formats alone (nothing of the library's own code): a fresh
// database's catalogue logs are empty, and the table log and data file of a
// table named "t" hold the format's records, pages, page index and footer
// and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/scratch_dir.hpp"
#include "vyk.h"

namespace {

namespace fs = std::filesystem;
using vyk::testing::u8;

// CRC-32 of zlib and IEEE 802.3: reflected, polynomial 0xEDB88320, initial
// and final value 0xFFFFFFFF.
uint32_t crc32_of(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian unsigned integers, read from the front of `bytes`, which
// they leave. Reading past the end throws, failing the test.
struct Cursor {
    std::string_view bytes;
    size_t at = 0;

    std::string_view take(size_t n) {
        if (n > bytes.size() - at) throw std::out_of_range("past the end");
        const std::string_view out = bytes.substr(at, n);
        at += n;
        return out;
    }
    uint64_t uint(size_t width) {
        const std::string_view raw = take(width);
        uint64_t value = 0;
        for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(raw[i]);
        return value;
    }
    bool done() const { return at == bytes.size(); }
};

struct LogRecord {
    std::string key;
    std::optional<std::string> value;  // none for a deletion marker
};

// A table log: records back to back from offset 0, each a u32 key length,
// the key, a u32 value length, the value, a deleted byte (0 or 1 as
// written) and the CRC-32 of all that with the deleted byte taken as 0 or 1.
std::vector<LogRecord> read_table_log(const std::string& bytes) {
    std::vector<LogRecord> records;
    Cursor log{bytes};
    while (!log.done()) {
        const size_t start = log.at;
        const std::string key(log.take(log.uint(4)));
        const std::string value(log.take(log.uint(4)));
        const uint64_t deleted = log.uint(1);
        EXPECT_LE(deleted, 1u) << "a writer puts 0 or 1";
        std::string body(bytes.substr(start, log.at - start));
        body.back() = deleted != 0 ? 1 : 0;
        EXPECT_EQ(log.uint(4), crc32_of(body)) << "record at " << start;
        records.push_back({key, deleted != 0 ? std::nullopt : std::optional(value)});
        if (deleted != 0) {
            EXPECT_TRUE(value.empty());
        }
    }
    return records;
}

// A data file: pages back to back from offset 0, then the page index, then
// a 16-byte footer (u64 index offset, u32 page count, magic 0x574F5353).
// A page: magic 0x0D8BB00F, u16 version 1, u32 entry count, the entries
// (u32 key length, key, u32 value length, value, a tombstone byte) and the
// CRC-32 of everything before it. An index entry: u32 first-key length, the
// first key, u64 page offset.
std::map<std::string, std::string> read_data_file(const std::string& bytes) {
    std::map<std::string, std::string> entries;
    if (bytes.size() < 16) return entries;
    Cursor footer{std::string_view(bytes).substr(bytes.size() - 16)};
    const uint64_t index_offset = footer.uint(8);
    const uint64_t pages = footer.uint(4);
    EXPECT_EQ(footer.uint(4), 0x574F5353u);
    Cursor index{std::string_view(bytes).substr(index_offset, bytes.size() - 16 - index_offset)};
    std::vector<std::pair<std::string, uint64_t>> index_entries;
    for (uint64_t i = 0; i < pages; ++i) {
        std::string first_key(index.take(index.uint(4)));
        index_entries.emplace_back(std::move(first_key), index.uint(8));
    }
    EXPECT_TRUE(index.done()) << "nothing follows the index";
    std::string previous;
    for (uint64_t i = 0; i < pages; ++i) {
        const uint64_t begin = index_entries[i].second;
        const uint64_t end = i + 1 < pages ? index_entries[i + 1].second : index_offset;
        if (i == 0) {
            EXPECT_EQ(begin, 0u) << "the first page starts the file";
        }
        EXPECT_LT(begin, end) << "pages follow each other";
        const std::string_view page = std::string_view(bytes).substr(begin, end - begin);
        Cursor cursor{page};
        EXPECT_EQ(cursor.uint(4), 0x0D8BB00Fu);
        EXPECT_EQ(cursor.uint(2), 1u);
        const uint64_t count = cursor.uint(4);
        for (uint64_t e = 0; e < count; ++e) {
            std::string key(cursor.take(cursor.uint(4)));
            std::string value(cursor.take(cursor.uint(4)));
            EXPECT_EQ(cursor.uint(1), 0u) << "pages hold live entries only";
            if (e == 0) {
                EXPECT_EQ(key, index_entries[i].first);
            }
            EXPECT_TRUE(entries.empty() || previous < key) << "keys rise through the file";
            previous = key;
            entries.emplace(std::move(key), std::move(value));
        }
        EXPECT_EQ(cursor.uint(4), crc32_of(page.substr(0, page.size() - 4)));
        EXPECT_TRUE(cursor.done()) << "page " << i << " ends with its checksum";
    }
    return entries;
}

std::string u32_le(uint64_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift & 0xFF);
    return out;
}

// A record of the table log; `deleted` 2 with its checksum taken over the
// byte as it is gives the name record with which an earlier build began
// every log.
std::string log_record(std::string_view key, std::string_view value, char deleted = 0) {
    const std::string record =
        u32_le(key.size()) + std::string(key) + u32_le(value.size()) + std::string(value) + deleted;
    return record + u32_le(crc32_of(record));
}

const char* const kCatalogueStems[] = {"__meta___schemas", "__meta___indexes", "__meta___triggers",
                                       "__meta___procedures", "__meta___schedules"};

class TableFilesFormatTest : public vyk::testing::ScratchDirTest {
protected:
    void TearDown() override {
        vyk_close(db_);
        ScratchDirTest::TearDown();
    }

    void reopen() {
        vyk_close(db_);
        db_ = vyk_open(path("db").c_str());
        ASSERT_NE(db_, nullptr);
    }

    std::string store_file(const std::string& name) const { return path("db/wos/" + name); }

    std::vector<std::string> store_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path("db/wos"))) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    DatabaseHandle* db_ = nullptr;
};

TEST_F(TableFilesFormatTest, AFreshDatabaseHasEmptyCatalogueFiles) {
    for (int open = 0; open < 2; ++open) reopen();
    std::vector<std::string> expected;
    for (const char* stem : kCatalogueStems) {
        EXPECT_EQ(fs::file_size(store_file(std::string(stem) + ".wal")), 0u) << stem;
        EXPECT_EQ(fs::file_size(store_file(std::string(stem) + ".wos")), 0u) << stem;
        expected.push_back(std::string(stem) + ".wal");
        expected.push_back(std::string(stem) + ".wos");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(store_files(), expected);

    // A schema record is one record of the format in the schemas log.
    size_t rows = 0;
    ASSERT_EQ(vyk_execute_sql(db_, "CREATE TABLE s (id INT)", &rows), 0);
    const std::vector<LogRecord> records = read_table_log(read(store_file("__meta___schemas.wal")));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key, "s");
    ASSERT_TRUE(records[0].value);
    EXPECT_TRUE(records[0].value->starts_with(R"({"table_name":"s","fields":[{"name":"id","data_type":"Int64")"))
        << *records[0].value;
}

TEST_F(TableFilesFormatTest, TheFilesOfTableTHoldTheFormatsRecordsAndPages) {
    reopen();
    for (const char* key : {"a", "b", "c"}) ASSERT_EQ(vyk_insert(db_, "t", u8(key), 1, u8(key), 1), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    ASSERT_EQ(vyk_delete(db_, "t", u8("b"), 1), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    reopen();

    // The log: a, b and c as written, then b's deletion marker; the delete's
    // deleted version goes to the table too, under its own (binary) key.
    std::map<std::string, std::optional<std::string>> latest;
    for (LogRecord& record : read_table_log(read(store_file("t.wal")))) latest[record.key] = std::move(record.value);
    EXPECT_EQ(latest.at("a"), "a");
    EXPECT_EQ(latest.at("b"), std::nullopt);
    EXPECT_EQ(latest.at("c"), "c");
    EXPECT_EQ(fs::file_size(store_file("t.wos")), 0u) << "no compaction yet";

    // 5000 keys make the store compact: everything moves into the pages.
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back("key" + std::to_string(100000 + i));
    for (const std::string& key : keys) ASSERT_EQ(vyk_insert(db_, "t", u8(key), key.size(), u8("v"), 1), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    EXPECT_EQ(fs::file_size(store_file("t.wal")), 0u);
    const std::map<std::string, std::string> entries = read_data_file(read(store_file("t.wos")));
    EXPECT_EQ(entries.at("a"), "a");
    EXPECT_FALSE(entries.contains("b"));
    for (const std::string& key : keys) EXPECT_EQ(entries.at(key), "v");

    for (const std::string& name : store_files()) EXPECT_FALSE(name.ends_with(".name")) << name;
}

// A database written by an earlier build, whose every table log begins with
// a name record, opens and reads as before, and takes writes.
TEST_F(TableFilesFormatTest, FilesOfAnEarlierBuildStillOpen) {
    fs::create_directories(path("db/wos"));
    const std::string schema = R"({"table_name":"s","fields":[{"name":"id","data_type":"Int64","nullable":true}],)"
                               R"("metadata":{}})";
    write(store_file("__meta___schemas.wal"),
          log_record("__meta__/schemas", "", 2) + log_record("s", schema));
    for (const char* stem : kCatalogueStems) {
        if (std::string(stem) != "__meta___schemas")
            write(store_file(std::string(stem) + ".wal"), log_record("__meta__/" + std::string(stem + 9), "", 2));
    }
    write(store_file("t.wal"), log_record("t", "", 2) + log_record("k", "v"));
    write(store_file("a_b.wal"), log_record("a/b", "", 2) + log_record("k", "w"));
    reopen();

    uint8_t* value = nullptr;
    size_t length = 0;
    for (const auto& [table, expected] : {std::pair{"t", "v"}, std::pair{"a/b", "w"}}) {
        ASSERT_EQ(vyk_get(db_, table, u8("k"), 1, &value, &length), 0) << table;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), expected);
        vyk_free_value(value, length);
    }
    EXPECT_EQ(vyk_insert(db_, "a_b", u8("k"), 1, u8("x"), 1), -3) << "a/b's files, by their name record";
    size_t rows = 0;
    ASSERT_EQ(vyk_execute_sql(db_, "INSERT INTO s VALUES (7)", &rows), 0);
    ASSERT_EQ(vyk_insert(db_, "t", u8("k2"), 2, u8("v2"), 2), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    reopen();
    ASSERT_EQ(vyk_execute_sql(db_, "SELECT id FROM s", &rows), 0);
    EXPECT_EQ(rows, 1u);
    ASSERT_EQ(vyk_get(db_, "t", u8("k2"), 2, &value, &length), 0);
    vyk_free_value(value, length);
}

}  // namespace
