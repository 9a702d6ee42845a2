// A file-based database through the C interface: writes to table names that
// its files cannot hold are refused before anything is logged, so the
// database always opens again; damaged table logs and catalogue records
// fail rather than lose data silently.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "vyk.h"

namespace vyk {
namespace {

constexpr int32_t kEngineError = -3;

const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

int32_t insert(DatabaseHandle* db, const std::string& table, std::string_view key, std::string_view value) {
    return vyk_insert(db, table.c_str(), u8(key), key.size(), u8(value), value.size());
}

// The value under `key`, "<absent>", or "<status N>".
std::string get(DatabaseHandle* db, const std::string& table, std::string_view key) {
    uint8_t* out = nullptr;
    size_t len = 0;
    const int32_t rc = vyk_get(db, table.c_str(), u8(key), key.size(), &out, &len);
    if (rc != 0) return "<status " + std::to_string(rc) + ">";
    if (out == nullptr) return "<absent>";
    std::string value(reinterpret_cast<const char*>(out), len);
    vyk_free_value(out, len);
    return value;
}

int32_t sql(DatabaseHandle* db, const std::string& text) {
    size_t rows = 0;
    return vyk_execute_sql(db, text.c_str(), &rows);
}

class FileTableNamesTest : public testing::ScratchDirTest {
protected:
    void TearDown() override {
        vyk_close(db_);
        ScratchDirTest::TearDown();
    }

    std::string db_dir() const { return path("db"); }

    void reopen() {
        vyk_close(db_);
        db_ = vyk_open(db_dir().c_str());
        ASSERT_NE(db_, nullptr);
    }

    DatabaseHandle* db_ = nullptr;
};

TEST_F(FileTableNamesTest, WritesToNamesTheFilesCannotHoldAreRefusedBeforeTheyAreLogged) {
    const std::string too_long_for_a_file(252, 'n');
    const std::string too_long_for_compaction(248, 'm');
    using Op = std::function<int32_t(DatabaseHandle*)>;
    auto insert_into = [](std::string table) -> Op {
        return [table](DatabaseHandle* db) { return insert(db, table, "k", "theirs"); };
    };
    struct Case {
        std::string name;
        std::string owner;  // written first, then read back; "" for none
        bool reopen_between;
        Op refused;
    };
    const std::vector<Case> cases = {
        {"a/b, then a_b", "a/b", false, insert_into("a_b")},
        {"a:b, then a_b", "a:b", false, insert_into("a_b")},
        {"a/b, a reopen, then a_b", "a/b", true, insert_into("a_b")},
        {"the empty name, then .wos", "", false, insert_into(".wos")},
        {"the stem of the schemas table", "t", false, insert_into("__meta___schemas")},
        {"252 bytes", "t", false, insert_into(too_long_for_a_file)},
        {"248 bytes", "t", false, insert_into(too_long_for_compaction)},
        {"a delete in a_b", "a/b", false,
         [](DatabaseHandle* db) { return vyk_delete(db, "a_b", u8("k"), 1); }},
        {"a batch into a_b", "a/b", false,
         [](DatabaseHandle* db) {
             const uint8_t* keys[] = {u8("k")};
             const uint8_t* values[] = {u8("theirs")};
             const size_t lens[] = {1};
             const size_t value_lens[] = {6};
             return vyk_insert_batch(db, "a_b", keys, lens, values, value_lens, 1);
         }},
        {"a version in a_b", "a/b", false,
         [](DatabaseHandle* db) {
             return vyk_insert_versioned(db, "a_b", u8("k"), 1, u8("theirs"), 6, vyk_allocate_commit_ts(db));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vyk_close(db_);
        db_ = nullptr;
        std::filesystem::remove_all(db_dir());
        reopen();
        ASSERT_EQ(insert(db_, c.owner, "k", "mine"), 0);
        if (c.reopen_between) {
            ASSERT_EQ(vyk_flush(db_), 0);
            reopen();
        }
        const std::string log_before = read(db_dir() + "/wal.log");
        EXPECT_EQ(c.refused(db_), kEngineError);
        EXPECT_EQ(read(db_dir() + "/wal.log"), log_before) << "a refused write logs nothing";
        size_t removed = 0;
        EXPECT_EQ(vyk_gc(db_, &removed), 0);
        EXPECT_EQ(vyk_flush(db_), 0);
        ASSERT_EQ(insert(db_, "other", "k", "v"), 0);
        reopen();
        EXPECT_EQ(get(db_, c.owner, "k"), "mine");
        EXPECT_EQ(get(db_, "other", "k"), "v");
    }
    // The longest name the files can hold is a table like any other.
    const std::string longest(247, 'l');
    ASSERT_EQ(insert(db_, longest, "k", "v"), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    reopen();
    EXPECT_EQ(get(db_, longest, "k"), "v");
}

TEST_F(FileTableNamesTest, SqlTablesWhoseStorageTablesWouldShareFilesAreRefused) {
    reopen();
    ASSERT_EQ(sql(db_, R"(CREATE TABLE "a/b" (id INT, name TEXT))"), 0);
    ASSERT_EQ(sql(db_, R"(INSERT INTO "a/b" VALUES (1, 'one'))"), 0);
    EXPECT_EQ(sql(db_, R"(CREATE TABLE "a_b" (id INT))"), kEngineError);
    EXPECT_EQ(sql(db_, R"(INSERT INTO "a_b" VALUES (2))"), kEngineError) << "no such table";
    ASSERT_EQ(vyk_flush(db_), 0);
    reopen();
    EXPECT_EQ(sql(db_, R"(CREATE TABLE "a_b" (id INT))"), kEngineError);
    size_t rows = 0;
    ASSERT_EQ(vyk_execute_sql(db_, R"(SELECT id FROM "a/b")", &rows), 0);
    EXPECT_EQ(rows, 1u);

    // Tables that hold no row yet keep their files too, across a reopen.
    ASSERT_EQ(sql(db_, R"(CREATE TABLE "c_d" (id INT))"), 0);
    ASSERT_EQ(sql(db_, R"(CREATE TABLE "e/f" (id INT))"), 0);
    reopen();
    EXPECT_EQ(sql(db_, R"(CREATE TABLE "c:d" (id INT))"), kEngineError);
    // The statement's quotes stay in the table's name.
    EXPECT_EQ(insert(db_, "\"e_f\"__shard_0", "k", "v"), kEngineError);
    for (const char* table : {"c_d", "e/f"}) {
        ASSERT_EQ(sql(db_, "INSERT INTO \"" + std::string(table) + "\" VALUES (1), (2), (3), (4), (5)"), 0);
        ASSERT_EQ(vyk_execute_sql(db_, ("SELECT id FROM \"" + std::string(table) + "\"").c_str(), &rows), 0);
        EXPECT_EQ(rows, 5u) << table;
    }
}

// What the host wrote under the names of k's storage tables is the host's:
// CREATE TABLE k is refused while it is there and leaves it alone; only
// the leftovers of a recorded drop of k are emptied.
TEST_F(FileTableNamesTest, CreateTableKeepsWhatTheHostWroteUnderItsStorageTables) {
    reopen();
    for (const char* shard : {"k__shard_0", "k__shard_3"}) ASSERT_EQ(insert(db_, shard, "key", shard), 0);
    for (int session = 0; session < 2; ++session) {
        EXPECT_EQ(sql(db_, "CREATE TABLE k (id INT)"), kEngineError);
        for (const char* shard : {"k__shard_0", "k__shard_3"}) EXPECT_EQ(get(db_, shard, "key"), shard);
        reopen();
    }
    for (const char* shard : {"k__shard_0", "k__shard_3"}) ASSERT_EQ(vyk_delete(db_, shard, u8("key"), 3), 0);
    EXPECT_EQ(sql(db_, "CREATE TABLE k (id INT)"), 0);
}

// The storage tables of a SQL table own their files by name, empty or not,
// across reopens: a key-value write under another name of the same stem is
// refused, and the table stays readable and writable. Once the table is
// dropped, the name is free.
TEST_F(FileTableNamesTest, AnEmptySqlTableKeepsItsStorageFilesAcrossAReopen) {
    struct Case {
        std::string table;        // as statements write it
        std::string twin_prefix;  // + a shard number: another name of that storage table's stem
    };
    // The statement's quotes stay in the name: the storage tables of "a:b"
    // (quotes included) record their owner, and their stems are the names
    // _a_b___shard_N.
    const std::vector<Case> cases = {{"x_y", "x/y__shard_"}, {"\"a:b\"", "_a_b___shard_"}};
    reopen();
    for (const Case& c : cases) ASSERT_EQ(sql(db_, "CREATE TABLE " + c.table + " (id INT)"), 0) << c.table;
    reopen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        for (int shard = 0; shard < 4; ++shard) {
            EXPECT_EQ(insert(db_, c.twin_prefix + std::to_string(shard), "k", "v"), kEngineError) << shard;
        }
        ASSERT_EQ(sql(db_, "INSERT INTO " + c.table + " VALUES (1), (2), (3), (4), (5)"), 0);
    }
    reopen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        size_t rows = 0;
        ASSERT_EQ(vyk_execute_sql(db_, ("SELECT id FROM " + c.table).c_str(), &rows), 0);
        EXPECT_EQ(rows, 5u);
        ASSERT_EQ(sql(db_, "DROP TABLE " + c.table), 0);
        EXPECT_EQ(insert(db_, c.twin_prefix + "0", "k", "v"), 0);
    }
}

// What a power loss can leave of a first write of "a/b": its synced owner
// record, and files that hold no record. The open releases that claim, so
// "a_b" can write. A claim whose records a compaction moved into the pages,
// leaving the log empty, stays.
TEST_F(FileTableNamesTest, AClaimOnFilesThatHoldNoRecordIsReleasedAtOpen) {
    reopen();
    vyk_close(db_);
    db_ = nullptr;
    write(db_dir() + "/wos/a_b.name", "a/b");
    write(db_dir() + "/wos/a_b.wal", "");
    write(db_dir() + "/wos/a_b.wos", "");
    reopen();
    EXPECT_FALSE(std::filesystem::exists(db_dir() + "/wos/a_b.name"));
    ASSERT_EQ(insert(db_, "a_b", "k", "twin"), 0);
    for (int session = 0; session < 2; ++session) {
        EXPECT_EQ(get(db_, "a_b", "k"), "twin");
        EXPECT_EQ(insert(db_, "a/b", "k", "v"), kEngineError);
        reopen();
    }

    // Enough keys for the flush to compact them into pages.
    constexpr size_t kKeys = 5000;
    std::vector<std::string> keys;
    for (size_t i = 0; i < kKeys; ++i) keys.push_back("k" + std::to_string(i));
    std::vector<const uint8_t*> key_bytes;
    std::vector<size_t> key_lens;
    for (const std::string& key : keys) {
        key_bytes.push_back(u8(key));
        key_lens.push_back(key.size());
    }
    const std::vector<const uint8_t*> values(kKeys, u8("v"));
    const std::vector<size_t> value_lens(kKeys, 1);
    ASSERT_EQ(vyk_insert_batch(db_, "c/d", key_bytes.data(), key_lens.data(), values.data(), value_lens.data(), kKeys),
              0);
    ASSERT_EQ(vyk_flush(db_), 0);
    ASSERT_EQ(std::filesystem::file_size(db_dir() + "/wos/c_d.wal"), 0u);
    ASSERT_GT(std::filesystem::file_size(db_dir() + "/wos/c_d.wos"), 16u);
    for (int session = 0; session < 2; ++session) {
        reopen();
        EXPECT_EQ(insert(db_, "c_d", "k0", "theirs"), kEngineError);
        EXPECT_EQ(get(db_, "c/d", "k0"), "v");
    }
}

// A database an earlier build wrote, where the host's "x/y__shard_0" took
// the empty files of "x_y__shard_0", a storage table of SQL table x_y:
// where its rows reached the files, they stay the host's (and x_y stays
// refused, as it was); where only its owner record did (a power loss after
// the claim), the open releases the claim and x_y keeps its files.
TEST_F(FileTableNamesTest, AHostClaimAnEarlierBuildLetOnAnSqlTablesFilesKeepsItsRowsOrGoes) {
    namespace fs = std::filesystem;
    const std::string host_dir = path("host");
    for (const bool rows_reached_the_files : {true, false}) {
        SCOPED_TRACE(rows_reached_the_files ? "rows in the files" : "owner record only");
        vyk_close(db_);
        db_ = nullptr;
        fs::remove_all(db_dir());
        fs::remove_all(host_dir);
        reopen();
        ASSERT_EQ(sql(db_, "CREATE TABLE x_y (id INT)"), 0);
        vyk_close(db_);
        db_ = vyk_open(host_dir.c_str());
        ASSERT_NE(db_, nullptr);
        ASSERT_EQ(insert(db_, "x/y__shard_0", "h", "host"), 0);
        ASSERT_EQ(vyk_flush(db_), 0);
        vyk_close(db_);
        db_ = nullptr;
        std::vector<std::string> taken = {".name"};
        if (rows_reached_the_files) taken = {".name", ".wal", ".wos"};
        for (const std::string& extension : taken) {
            fs::copy_file(host_dir + "/wos/x_y__shard_0" + extension, db_dir() + "/wos/x_y__shard_0" + extension,
                          fs::copy_options::overwrite_existing);
        }

        for (int session = 0; session < 2; ++session) {
            reopen();
            size_t rows = 0;
            if (rows_reached_the_files) {
                EXPECT_EQ(get(db_, "x/y__shard_0", "h"), "host");
                EXPECT_EQ(vyk_execute_sql(db_, "SELECT id FROM x_y", &rows), kEngineError);
                continue;
            }
            EXPECT_FALSE(fs::exists(db_dir() + "/wos/x_y__shard_0.name"));
            EXPECT_EQ(insert(db_, "x/y__shard_0", "h", "host"), kEngineError);
            if (session == 0) {
                ASSERT_EQ(sql(db_, "INSERT INTO x_y VALUES (1), (2), (3), (4), (5)"), 0);
            }
            ASSERT_EQ(vyk_execute_sql(db_, "SELECT id FROM x_y", &rows), 0);
            EXPECT_EQ(rows, 5u);
        }
    }
}

// A record failing its checksum with intact records after it is no torn
// tail: reading the table fails and the log is left as it is. In the
// catalogue any record failing its checksum fails the open.
TEST_F(FileTableNamesTest, DamagedTableLogsAndCatalogueRecordsFailRatherThanLoseData) {
    reopen();
    ASSERT_EQ(insert(db_, "t", "first", "1"), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    ASSERT_EQ(insert(db_, "t", "second", "2"), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    ASSERT_EQ(sql(db_, "CREATE TABLE s (id INT)"), 0);
    ASSERT_EQ(vyk_flush(db_), 0);
    vyk_close(db_);
    db_ = nullptr;

    const std::string table_log = db_dir() + "/wos/t.wal";
    const std::string good = read(table_log);
    std::string damaged = good;
    damaged[good.find("first") + 5 + 4] ^= 0x01;  // the value of the middle record
    write(table_log, damaged);
    reopen();
    EXPECT_EQ(get(db_, "t", "second"), "<status -3>");
    EXPECT_EQ(read(table_log), damaged) << "nothing is cut";
    vyk_close(db_);
    db_ = nullptr;
    write(table_log, good);

    const std::string schemas_log = db_dir() + "/wos/__meta___schemas.wal";
    std::string catalogue = read(schemas_log);
    catalogue[catalogue.size() - 6] ^= 0x01;  // inside the last record's value
    write(schemas_log, catalogue);
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(vyk_open(db_dir().c_str()), nullptr);
    EXPECT_EQ(read(schemas_log), catalogue);
}

}  // namespace
}  // namespace vyk
