// The file-based database: its layout, what survives a reopen (inserts,
// deletes after a flush, batches, versions and the timestamp counter, the
// order of concurrent writes to one key), the checkpoint that keeps the log
// short, the catalogue read back from the reserved tables, the opens that
// must fail, and the log steps of the encrypted and replicated variants.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "catalog/loaders.hpp"
#include "catalog/records.hpp"
#include "crypto/sealing.hpp"
#include "engine/batch_apply.hpp"
#include "engine/constructors.hpp"
#include "engine/sql/statement_runner.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/versions.hpp"
#include "engine/write_log.hpp"
#include "engine/sql/execute_sql.hpp"
#include "storage/native_wos/synced_logs.hpp"
#include "storage/native_wos/table_log.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "wal/encrypted_wal.hpp"
#include "support/file_db.hpp"
#include "support/scratch_dir.hpp"
#include "support/stored_value.hpp"
#include "support/table_log_records.hpp"
#include "util/base64.hpp"
#include "util/little_endian.hpp"
#include "wal/wal_codec.hpp"
#include "wal/wal_file.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using testing::value_of;

class FileDatabaseTest : public testing::ScratchDirTest {
protected:
    std::string db_dir() const { return path("db"); }
    std::string log_path() const { return path("db/wal.log"); }

    std::shared_ptr<Database> open() { return testing::open_file_db(db_dir()); }

    static std::string snapshot(Database& db, std::string_view table, std::string_view key, uint64_t ts) {
        auto read = get_snapshot(db, table, key, ts);
        if (!read) return "<error>";
        switch (read->kind) {
            case VersionRead::Kind::Value: return std::string(read->value.bytes);
            case VersionRead::Kind::Deleted: return "<deleted>";
            case VersionRead::Kind::NotFound: break;
        }
        return "<absent>";
    }
};

TEST_F(FileDatabaseTest, FreshDirectoryGetsItsLayoutAndEmptyCatalogue) {
    auto db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(fs::file_size(log_path()), 0u);
    for (const char* table : {"schemas", "indexes", "triggers", "procedures", "schedules"})
        EXPECT_TRUE(fs::exists(path("db/wos/__meta___" + std::string(table) + ".wos"))) << table;
    EXPECT_EQ(db->table_schemas->read([](const auto& map) { return map.size(); }), 0u);
    EXPECT_EQ(*db->data_dir, db_dir());
}

TEST_F(FileDatabaseTest, WritesSurviveAReopen) {
    uint64_t version_ts = 0;
    uint64_t counter = 0;
    {
        auto db = open();
        ASSERT_TRUE(insert_row(*db, "t", "a", "1"));
        ASSERT_TRUE(insert_row(*db, "t", "flushed-then-deleted", "x"));
        ASSERT_TRUE(flush_table(*db));
        ASSERT_TRUE(delete_key(*db, "t", "flushed-then-deleted"));
        ASSERT_TRUE(insert_row(*db, "t", "b", "2"));
        ASSERT_TRUE(delete_key(*db, "t", "b"));
        ASSERT_TRUE(insert_batch_apply(*db, "t", {{"c", "3"}, {"d", "4"}}));
        ASSERT_TRUE(insert_batch_apply(*db, "t", {}));
        version_ts = allocate_commit_ts(*db) + 100;  // beyond the counter
        ASSERT_TRUE(insert_versioned(*db, "t", "v", "old", version_ts - 50));
        ASSERT_TRUE(insert_versioned(*db, "t", "v", "new", version_ts));
        counter = current_timestamp(*db);
    }
    for (int reopen = 0; reopen < 2; ++reopen) {
        auto db = open();
        ASSERT_NE(db, nullptr);
        // (Before the reads: a read that misses takes a timestamp.)
        EXPECT_EQ(current_timestamp(*db), counter) << "the host's timestamps do not move the counter";
        EXPECT_EQ(value_of(*db, "t", "a"), "1");
        EXPECT_EQ(value_of(*db, "t", "flushed-then-deleted"), "<absent>");
        EXPECT_EQ(value_of(*db, "t", "b"), "<absent>");
        EXPECT_EQ(value_of(*db, "t", "c"), "3");
        EXPECT_EQ(value_of(*db, "t", "d"), "4");
        EXPECT_EQ(snapshot(*db, "t", "v", version_ts - 1), "old");
        EXPECT_EQ(snapshot(*db, "t", "v", version_ts), "new");
    }
}

TEST_F(FileDatabaseTest, DeletedVersionSurvivesForSnapshotReads) {
    uint64_t before_delete = 0;
    {
        auto db = open();
        const uint64_t ts = allocate_commit_ts(*db);
        ASSERT_TRUE(insert_versioned(*db, "t", "k", "v", ts));
        before_delete = current_timestamp(*db);
        ASSERT_TRUE(delete_key(*db, "t", "k"));
    }
    auto db = open();
    EXPECT_EQ(snapshot(*db, "t", "k", before_delete), "v");
    EXPECT_EQ(snapshot(*db, "t", "k", current_timestamp(*db)), "<deleted>");
}

// The counter is restored at a reopen to how far it had handed out
// timestamps, whether the log's records or its checkpoint say so: a
// timestamp the host chose, even the largest, moves it no more after the
// reopen than before, and deletes, which take a timestamp each, go on.
TEST_F(FileDatabaseTest, AHostTimestampDoesNotMoveTheCounterAcrossAReopen) {
    constexpr uint64_t kLargest = UINT64_MAX;
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "flushed before the close" : "only logged");
        fs::remove_all(db_dir());
        uint64_t counter = 0;
        {
            auto db = open();
            ASSERT_TRUE(insert_row(*db, "t", "plain", "v"));
            ASSERT_TRUE(insert_versioned(*db, "t", "k", "near", allocate_commit_ts(*db)));
            ASSERT_TRUE(insert_versioned(*db, "t", "k", "far", kLargest));
            if (flushed) {
                ASSERT_TRUE(flush_table(*db));
            }
            counter = current_timestamp(*db);
        }
        for (int reopen = 0; reopen < 2; ++reopen) {
            auto db = open();
            ASSERT_NE(db, nullptr);
            EXPECT_EQ(current_timestamp(*db), counter + reopen);
            ASSERT_TRUE(delete_key(*db, "t", "plain"));
            EXPECT_EQ(value_of(*db, "t", "plain"), "<absent>");
            EXPECT_EQ(snapshot(*db, "t", "k", counter), "near");
            EXPECT_EQ(snapshot(*db, "t", "k", kLargest), "far");
            ASSERT_TRUE(insert_row(*db, "t", "plain", "again"));
        }
    }
}

// Logs of earlier builds hold a versioned write's commit timestamp where
// this build logs the counter; replay still raises the counter to it, so no
// timestamp such a log speaks of is handed out again. Raised to the largest
// value, the counter does not wrap: no timestamp is left to hand out, so it
// answers 0 and stays, and a delete, which needs one, fails and leaves
// nothing behind.
TEST_F(FileDatabaseTest, TheCommitTimestampCounterNeverWraps) {
    constexpr uint64_t kLargest = UINT64_MAX;
    {
        auto db = open();
        ASSERT_TRUE(insert_row(*db, "t", "plain", "v"));
    }
    std::ofstream(log_path(), std::ios::binary | std::ios::app)
        << *wal_frame(wal_record::Insert{"t", encode_versioned_key("k", kLargest - 1), encode_live_version("last"),
                                         kLargest - 1});
    {
        auto db = open();
        EXPECT_EQ(current_timestamp(*db), kLargest - 1);
        EXPECT_EQ(allocate_commit_ts(*db), kLargest);
        ASSERT_TRUE(insert_versioned(*db, "t", "k", "max", kLargest));
        EXPECT_EQ(allocate_commit_ts(*db), 0u);
    }
    for (int open_count = 0; open_count < 2; ++open_count) {
        auto db = open();
        EXPECT_EQ(current_timestamp(*db), kLargest);
        EXPECT_EQ(allocate_commit_ts(*db), 0u);
        EXPECT_EQ(allocate_commit_ts(*db), 0u);
        EXPECT_EQ(current_timestamp(*db), kLargest);
        EXPECT_FALSE(delete_key(*db, "t", "plain"));
        EXPECT_EQ(value_of(*db, "t", "plain"), "v");
        EXPECT_EQ(snapshot(*db, "t", "k", kLargest - 1), "last");
        EXPECT_EQ(snapshot(*db, "t", "k", kLargest), "max");
    }
}

TEST_F(FileDatabaseTest, FlushCutsTheLogToACheckpointSoReopenReplaysNothing) {
    {
        auto db = open();
        KvPairs rows;
        for (int batch = 0; batch < 10; ++batch) {
            rows.clear();
            for (int i = 0; i < 10000; ++i) rows.push_back({std::to_string(batch * 10000 + i), "v"});
            ASSERT_TRUE(insert_batch_apply(*db, "t", std::move(rows)));
        }
        ASSERT_TRUE(flush_table(*db));
    }
    const std::string log = read(log_path());
    ASSERT_EQ(log.size(), 20u) << "one Checkpoint frame";
    EXPECT_TRUE(std::holds_alternative<wal_record::Checkpoint>(decode_wal_frame_payload(log.substr(4))->record));
    auto db = open();
    EXPECT_EQ(read(log_path()), log) << "nothing replayed, so no flush and no new checkpoint";
    EXPECT_EQ(value_of(*db, "t", "99999"), "v");
}

TEST_F(FileDatabaseTest, LogOrderOfOneKeyIsTheOrderOfItsWrites) {
    std::string before_close;
    {
        auto db = open();
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < 2000; ++i) ASSERT_TRUE(insert_row(*db, "t", "k", std::to_string(w * 100000 + i)));
            });
        for (auto& writer : writers) writer.join();
        before_close = value_of(*db, "t", "k");
    }
    auto db = open();
    EXPECT_EQ(value_of(*db, "t", "k"), before_close);
}

TEST_F(FileDatabaseTest, CatalogueIsReadBackFromTheReservedTables) {
    {
        auto db = open();
        auto& native = *std::get<std::shared_ptr<NativeWosBackend>>(db->secondary_wos->store);
        auto put = [&](std::string_view table, std::string_view key, std::string_view json) {
            ASSERT_TRUE(native_wos_insert(native, table, key, make_shared_bytes(json)));
        };
        put(kSchemasTable, "a", R"({"table_name":"b","fields":[{"name":"id","data_type":"Int64","nullable":false}],"metadata":{}})");
        put(kIndexesTable, "idx", R"({"index_name":"idx","table_name":"a","column_name":"id"})");
        put(kTriggersTable, "t1", R"({"name":"tr","timing":"After","operation":"Insert","table":"a","for_each":"Row","condition":null,"body":["SELECT 1"],"created_at":1})");
        put(kProceduresTable, "p1", R"({"name":"same","parameters":[],"body":["first"],"created_at":1})");
        put(kProceduresTable, "p2", R"({"name":"same","parameters":[],"body":["second"],"created_at":2})");
        put(kSchedulesTable, "row", R"({"name":"nightly","cron_expr":"0 0 * * * *","sql_body":["SELECT 1"],"enabled":true,"created_at":1,"last_run":null,"next_run":null})");
        ASSERT_TRUE(flush_table(*db));
    }
    auto db = open();
    ASSERT_NE(db, nullptr);
    db->table_schemas->read([](const auto& map) {
        ASSERT_EQ(map.count("a"), 1u) << "keyed by the row, not by table_name";
        EXPECT_EQ(map.at("a")->fields().size(), 1u);
    });
    db->index_definitions.read([](const auto& map) {
        ASSERT_EQ(map.count("idx"), 1u);
        EXPECT_EQ(map.at("idx").table, "a");
        EXPECT_EQ(map.at("idx").column, "id");
    });
    EXPECT_FALSE(has_index(*db->index_registry, "a", "id")) << "definitions only; no index is rebuilt";
    db->triggers->read([](const auto& list) {
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->name, "tr");
    });
    db->procedures->read([](const auto& map) {
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map.at("same")->body, std::vector<std::string>{"second"});
    });
    db->scheduler->read([](const ScheduleExecutor& executor) {
        executor.schedules->read([](const auto& map) { EXPECT_EQ(map.count("nightly"), 1u); });
        EXPECT_TRUE(executor.handle.read([](const auto& running) { return running.has_value(); }));
    });
}

TEST_F(FileDatabaseTest, BadCatalogueRecordFailsEveryOpen) {
    struct Case {
        std::string_view table;
        std::string key;
        std::string value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {kSchemasTable, "a", "not json", "serialization error: "},
        {kSchemasTable, "a", R"json({"table_name":"a","fields":[{"name":"t","data_type":"Timestamp(Nanosecond, None)","nullable":false}],"metadata":{}})json",
         "Unsupported data type: Timestamp(Nanosecond, None)"},
        {kTriggersTable, "k", "\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
        {kTriggersTable, "k", "{}", "Failed to deserialize trigger: missing field `name` at line 1 column 2"},
        {kProceduresTable, "k", "", "Failed to deserialize procedure: EOF while parsing a value at line 1 column 0"},
        {kSchedulesTable, "k", "\xff", "Failed to decode schedule JSON: invalid utf-8 sequence of 1 bytes from index 0"},
        {kSchedulesTable, "\xff", "{}", "invalid utf-8 sequence of 1 bytes from index 0"},
        {kDroppedTablesTable, "t", "{}",
         "Failed to read a dropped table's record: missing field `table_name` at line 1 column 2"},
        {kDroppedTablesTable, "t", R"({"table_name":"u","storage_tables":["u__shard_0"]})",
         "Failed to read a dropped table's record: dropped-table record of 'u' kept under another name"},
    };
    for (const Case& c : cases) {
        fs::remove_all(db_dir());
        {
            auto db = open();
            auto& native = *std::get<std::shared_ptr<NativeWosBackend>>(db->secondary_wos->store);
            ASSERT_TRUE(native_wos_insert(native, c.table, c.key, make_shared_bytes(c.value)));
            ASSERT_TRUE(flush_table(*db));
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto db = open_database(db_dir(), run_sql_statement);
            ASSERT_FALSE(db.has_value()) << c.error;
            EXPECT_NE(db.error().display().find(c.error), std::string::npos) << db.error().display();
        }
    }
}

// The engine's record of unfinished drops is read as strictly as the rest
// of the catalogue: a record failing its checksum, even the last, fails the
// open, which names the file and cuts nothing.
TEST_F(FileDatabaseTest, ADamagedRecordOfUnfinishedDropsFailsEveryOpen) {
    const std::string record = R"({"table_name":"gone","storage_tables":["gone__shard_0"]})";
    {
        auto db = open();
        auto& native = *std::get<std::shared_ptr<NativeWosBackend>>(db->secondary_wos->store);
        ASSERT_TRUE(native_wos_insert(native, kDroppedTablesTable, "gone", make_shared_bytes(record)));
        ASSERT_TRUE(flush_table(*db));
    }
    const std::string log = path("db/wos/__meta___dropped_tables.wal");
    std::string damaged = read(log);
    damaged[damaged.find("storage_tables")] ^= 0x01;
    write(log, damaged);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto db = open_database(db_dir(), run_sql_statement);
        ASSERT_FALSE(db.has_value());
        EXPECT_NE(db.error().display().find(log), std::string::npos) << db.error().display();
    }
    EXPECT_EQ(read(log), damaged);
}

TEST_F(FileDatabaseTest, OpensThatCannotWorkFail) {
    write(path("plain-file"), "x");
    EXPECT_FALSE(open_database(path("plain-file"), run_sql_statement).has_value());
    EXPECT_FALSE(open_database("/proc/vyk-no-such-dir/db", run_sql_statement).has_value());

    auto first = open();
    auto second = open_database(db_dir(), run_sql_statement);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().is<err::Wal>());
    first.reset();
    EXPECT_NE(open(), nullptr);
}

TEST_F(FileDatabaseTest, ADamagedCheckpointFailsTheOpenButATornTailDoesNot) {
    {
        auto db = open();
        ASSERT_TRUE(insert_row(*db, "t", "old", "1"));
    }
    {
        std::ofstream(log_path(), std::ios::binary | std::ios::app) << std::string("\x30\x00\x00", 3);
        auto db = open();
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(insert_row(*db, "t", "new", "2"));
        ASSERT_TRUE(insert_row(*db, "t", "newer", "3"));
    }
    {
        auto db = open();
        EXPECT_EQ(value_of(*db, "t", "old"), "1");
        EXPECT_EQ(value_of(*db, "t", "new"), "2");
    }
    EXPECT_EQ(read(log_path() + ".cut-1"), std::string("\x30\x00\x00", 3)) << "the torn tail is kept beside the log";
    std::string log = read(log_path());
    log[4] = '\x09';  // the Checkpoint's variant index
    write(log_path(), log);
    auto damaged = open_database(db_dir(), run_sql_statement);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_NE(damaged.error().display().find(log_path() + ": the Checkpoint at byte 0"), std::string::npos)
        << damaged.error().display();
    EXPECT_EQ(read(log_path()), log) << "nothing cut";
}

// Partial copies that cuts killed part-way left beside wal.log and a table
// log hold bytes still in those logs: the open removes them.
TEST_F(FileDatabaseTest, AnOpenRemovesThePartialCopiesOfCuts) {
    {
        auto db = open();
        ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
        ASSERT_TRUE(flush_table(*db));
    }
    write(log_path() + ".cut-1.partial", "part of a tail");
    write(path("db/wos/t.wal.cut-2.partial"), "part of a tail");
    auto db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(fs::exists(log_path() + ".cut-1.partial"));
    EXPECT_FALSE(fs::exists(path("db/wos/t.wal.cut-2.partial")));
    EXPECT_EQ(value_of(*db, "t", "k"), "v");
}

// One bit flipped in a length field of a catalogue record, which its
// checksum covers, fails the open naming the log and the record's byte:
// every bit of both fields of a record in the middle. So do random bytes
// over the record. The log is left as it is, and opens whole again once
// mended.
TEST_F(FileDatabaseTest, AFlippedLengthBitInACatalogueLogFailsTheOpen) {
    {
        auto db = open();
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE t" + std::to_string(i) + " (id INT)"));
            if (i % 10 == 9) {
                ASSERT_TRUE(flush_table(*db));
            }
        }
    }
    const std::string schemas_log = path("db/wos/__meta___schemas.wal");
    const std::string good = read(schemas_log);
    const std::vector<size_t> starts = testing::table_log_record_starts(good);
    ASSERT_EQ(starts.size(), 30u);
    const size_t at = starts[15];
    for (const size_t field : {at, at + 4 + load_le<uint32_t>(std::string_view(good).substr(at))}) {
        for (unsigned bit = 0; bit < 32; ++bit) {
            SCOPED_TRACE(::testing::Message() << "field at " << field << ", bit " << bit);
            std::string damaged = good;
            damaged[field + bit / 8] ^= static_cast<char>(1u << (bit % 8));
            write(schemas_log, damaged);
            auto db = open_database(db_dir(), run_sql_statement);
            ASSERT_FALSE(db.has_value());
            EXPECT_NE(db.error().display().find(schemas_log + " is damaged at byte " + std::to_string(at)),
                      std::string::npos)
                << db.error().display();
            ASSERT_EQ(read(schemas_log), damaged);
        }
    }
    // Random bytes over synced records, which read as a torn tail: the
    // last flush's checkpoint recorded how far the log was synced, though
    // the engine's own log had nothing new to replace.
    std::string bad_sector = good;
    std::mt19937 random(1);
    for (size_t i = at; i < at + 40; ++i) bad_sector[i] = static_cast<char>(random());
    write(schemas_log, bad_sector);
    auto refused = open_database(db_dir(), run_sql_statement);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().display().find(schemas_log + " is damaged at byte"), std::string::npos)
        << refused.error().display();
    EXPECT_NE(refused.error().display().find("which were synced"), std::string::npos) << refused.error().display();
    EXPECT_EQ(read(schemas_log), bad_sector);

    write(schemas_log, good);
    auto db = open();
    EXPECT_EQ(db->table_schemas->read([](const auto& map) { return map.size(); }), 30u);
    EXPECT_FALSE(fs::exists(schemas_log + ".cut-1"));
}

// Each checkpoint records how far the table logs were synced, also for a
// table no later session touched. Random bytes within that part of a log (a
// bad sector; one that reads as a torn tail) fail its open, naming the log,
// and cut nothing; a torn append after it is cut, its bytes kept beside the
// log.
TEST_F(FileDatabaseTest, ABadSectorInASyncedTableLogFailsItsOpen) {
    {
        auto db = open();
        for (int i = 0; i < 90; ++i) {
            ASSERT_TRUE(insert_row(*db, "t", "key" + std::to_string(100 + i), "value-" + std::to_string(i)));
            if (i % 30 == 29) {
                ASSERT_TRUE(flush_table(*db));
            }
        }
    }
    {
        auto db = open();
        ASSERT_TRUE(insert_row(*db, "u", "k", "v"));
        ASSERT_TRUE(flush_table(*db));
    }
    const std::string table_log = path("db/wos/t.wal");
    const std::string good = read(table_log);
    std::string damaged = good;
    std::mt19937 random(3);
    for (size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(random());
    write(table_log, damaged);
    {
        auto db = open();
        ASSERT_NE(db, nullptr);
        auto read_back = engine_get(*db, "t", "key100");
        ASSERT_FALSE(read_back);
        EXPECT_NE(read_back.error().display().find(table_log + " is damaged at byte "), std::string::npos)
            << read_back.error().display();
        EXPECT_NE(read_back.error().display().find("synced"), std::string::npos) << read_back.error().display();
    }
    EXPECT_EQ(read(table_log), damaged);
    EXPECT_FALSE(fs::exists(table_log + ".cut-1"));

    const std::string torn = encode_log_record("key999", "unsynced").substr(0, 12);
    write(table_log, good + torn);
    auto db = open();
    EXPECT_EQ(value_of(*db, "t", "key189"), "value-89");
    EXPECT_EQ(read(table_log), good);
    EXPECT_EQ(read(table_log + ".cut-1"), torn);
}

// A power loss that keeps a log's new size but not its last bytes leaves
// zeros from inside its last record to its end, past what the engine
// recorded as synced: a torn tail, in a catalogue log as in a data
// table's. Zeroed from the record's start, from 5 or 40 bytes in, in its
// checksum alone, or in its last byte, the record is cut, its bytes kept beside the log,
// and the database opens with every record before it.
TEST_F(FileDatabaseTest, ZerosOverTheLastRecordOfALogAreATornTail) {
    {
        auto db = open();
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE s" + std::to_string(i) + " (id INT)"));
            ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v"));
        }
        ASSERT_TRUE(flush_table(*db));
        ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE s10 (id INT)"));
    }
    // The data table's last record was written as far as its size.
    const std::string table_log = path("db/wos/t.wal");
    const std::string table_records = read(table_log);
    const std::string unsynced(60, 'u');
    write(table_log, table_records + encode_log_record("k10", unsynced));
    const std::string schemas_log = path("db/wos/__meta___schemas.wal");
    const std::string schema_records = read(schemas_log).substr(0, testing::table_log_record_starts(read(schemas_log)).back());

    for (const bool in_catalogue : {true, false}) {
        const std::string log = in_catalogue ? schemas_log : table_log;
        const std::string whole = read(log);
        const size_t last = testing::table_log_record_starts(whole).back();
        for (const size_t zeros_from : {last, last + 5, last + 40, whole.size() - 4, whole.size() - 1}) {
            SCOPED_TRACE(::testing::Message() << (in_catalogue ? "catalogue" : "data table") << " log, zeros from byte "
                                              << zeros_from - last << " of its last record");
            fs::remove_all(path("case"));
            fs::copy(db_dir(), path("case"), fs::copy_options::recursive);
            const std::string copied = path("case/wos/") + fs::path(log).filename().string();
            std::string damaged = whole;
            damaged.replace(zeros_from, whole.size() - zeros_from, whole.size() - zeros_from, '\0');
            write(copied, damaged);
            auto db = testing::open_file_db(path("case"));
            ASSERT_NE(db, nullptr);
            EXPECT_EQ(db->table_schemas->read([](const auto& map) { return map.contains("s9"); }), true);
            EXPECT_EQ(db->table_schemas->read([](const auto& map) { return map.contains("s10"); }), !in_catalogue);
            EXPECT_EQ(value_of(*db, "t", "k9"), "v");
            EXPECT_EQ(value_of(*db, "t", "k10"), in_catalogue ? unsynced : "<absent>");
            EXPECT_EQ(read(copied), in_catalogue ? schema_records : table_records);
            EXPECT_EQ(read(copied + ".cut-1"), damaged.substr(last)) << "what is cut is kept";
        }
    }
}

// A log shorter than the length that the engine's last checkpoint recorded
// as synced has lost synced records: its open fails, naming the log, and
// cuts nothing. A catalogue log's fails the database's open; a data
// table's fails the table. So for a log cut at a record's start, inside a
// record, to nothing, or removed.
TEST_F(FileDatabaseTest, ALogShorterThanItsSyncedLengthFailsItsOpen) {
    {
        auto db = open();
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE s" + std::to_string(i) + " (id INT)"));
            ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v"));
            if (i % 10 == 9) {
                ASSERT_TRUE(flush_table(*db));
            }
        }
    }
    for (const bool in_catalogue : {true, false}) {
        const std::string log = path(in_catalogue ? "db/wos/__meta___schemas.wal" : "db/wos/t.wal");
        const std::string whole = read(log);
        const size_t middle = testing::table_log_record_starts(whole)[15];
        for (const std::optional<size_t> length : {std::optional<size_t>(middle), std::optional<size_t>(middle + 7),
                                                   std::optional<size_t>(0), std::optional<size_t>()}) {
            SCOPED_TRACE(::testing::Message() << (in_catalogue ? "catalogue" : "data table") << " log, "
                                              << (length ? "cut to " + std::to_string(*length) : "removed"));
            if (length) {
                write(log, whole.substr(0, *length));
            } else {
                fs::remove(log);
            }
            Result<std::string> refused = [&]() -> Result<std::string> {
                VYK_ASSIGN(auto db, open_database(db_dir(), run_sql_statement));
                VYK_ASSIGN(const auto value, engine_get(*db, "t", "k0"));
                return value ? std::string(value->bytes) : "<absent>";
            }();
            ASSERT_FALSE(refused) << *refused;
            EXPECT_NE(refused.error().display().find(log), std::string::npos) << refused.error().display();
            EXPECT_EQ(fs::exists(log), length.has_value());
            if (length) {
                EXPECT_EQ(read(log), whole.substr(0, *length)) << "nothing is cut";
            }
            EXPECT_FALSE(fs::exists(log + ".cut-1"));
        }
        write(log, whole);
    }
    auto db = open();
    EXPECT_EQ(db->table_schemas->read([](const auto& map) { return map.size(); }), 30u);
    EXPECT_EQ(value_of(*db, "t", "k29"), "v");
}

// An earlier build emptied a log at each compaction, even after a
// checkpoint had recorded its length, and its notes lack the mark of exact
// lengths: a log shorter than they say opens as before. The next
// checkpoint records exact lengths, and the same log cut short again then
// fails its open.
TEST_F(FileDatabaseTest, AnEarlierBuildsLengthThatMayBeStaleIsPassedOver) {
    {
        auto db = open();
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v"));
        ASSERT_TRUE(flush_table(*db));
    }
    const auto rewrite_notes_as_an_earlier_build = [&] {
        auto wal = open_wal(log_path());
        ASSERT_TRUE(wal);
        SyncedLogs logs = decode_synced_logs((*wal)->checkpoint_notes);
        ASSERT_TRUE(logs.contains("t.wal"));
        for (auto& [log, synced] : logs) synced.may_be_stale = true;
        ASSERT_TRUE(wal_checkpoint(**wal, 1, encode_synced_logs(logs)));
    };
    rewrite_notes_as_an_earlier_build();
    const std::string table_log = path("db/wos/t.wal");
    const std::string whole = read(table_log);
    const std::string shorter = whole.substr(0, testing::table_log_record_starts(whole)[10]);
    write(table_log, shorter);
    {
        auto db = open();
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(value_of(*db, "t", "k0"), "v");
        ASSERT_TRUE(insert_row(*db, "t", "k30", "v"));
        ASSERT_TRUE(flush_table(*db));
    }
    write(table_log, shorter);
    auto db = open();
    ASSERT_NE(db, nullptr);
    auto refused = engine_get(*db, "t", "k0");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find(table_log), std::string::npos) << refused.error().display();
}

EncryptionConfig test_config() {
    std::array<uint8_t, AeadKey::kSize> key{};
    key.fill(7);
    return {AeadAlgorithm::AesGcmSiv, AeadKey(key)};
}

TEST_F(FileDatabaseTest, EncryptionInForceKeepsValuesOutOfThePlainLog) {
    auto db = open();
    db->encryption.write([](auto& config) { config = std::make_shared<const EncryptionConfig>(test_config()); });

    auto refused = insert_row(*db, "t", "k", "secret");
    ASSERT_FALSE(refused.has_value()) << "no encrypted log to take the record";
    EXPECT_TRUE(refused.error().is<err::Encryption>());
    EXPECT_EQ(value_of(*db, "t", "k"), "<absent>");

    db->encrypted_wal = *open_encrypted_wal(path("db/wal.enc"), test_config());
    ASSERT_TRUE(insert_row(*db, "t", "k", "secret"));
    ASSERT_TRUE(insert_batch_apply(*db, "t", {{"k2", "secret"}}));
    ASSERT_TRUE(delete_key(*db, "t", "k2"));
    EXPECT_EQ(fs::file_size(log_path()), 0u) << "nothing reached wal.log";
    const std::string lines = read(path("db/wal.enc"));
    EXPECT_EQ(lines.find("secret"), std::string::npos);
    const std::string first_line = lines.substr(0, lines.find('\n'));
    EXPECT_EQ(*decrypt_value(test_config(), *base64_decode(first_line), wal_aad_label),
              R"({"Insert":{"table":"t","key":[107],"value":[115,101,99,114,101,116],"ts":0}})");
}

TEST_F(FileDatabaseTest, AppendsArePublishedAndOffModeWritesNothing) {
    auto db = open();
    db->replication_master = std::make_shared<ReplicationMaster>(16, 1);
    auto receiver = db->replication_master->sender.subscribe();
    auto next_message = [&] {
        auto item = receiver.recv();
        EXPECT_TRUE(std::holds_alternative<ReplicationMessage>(item));
        return std::get<ReplicationMessage>(std::move(item));
    };
    ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    const ReplicationMessage first = next_message();
    EXPECT_EQ(first.record, encode_wal_record(wal_record::Insert{"t", "k", "v", 0}));
    EXPECT_EQ(first.sequence_number, 1u);

    const auto size = fs::file_size(log_path());
    db->wal_mode = WalMode::Off;
    ASSERT_TRUE(insert_row(*db, "t", "off", "v"));
    EXPECT_EQ(fs::file_size(log_path()), size);
    db->wal_mode = WalMode::NoFsync;
    ASSERT_TRUE(insert_row(*db, "t", "on", "v"));
    const ReplicationMessage second = next_message();
    EXPECT_EQ(second.sequence_number, 2u) << "nothing was published while logging was off";
    EXPECT_EQ(second.record, encode_wal_record(wal_record::Insert{"t", "on", "v", 0}));
}

}  // namespace
}  // namespace vyk
