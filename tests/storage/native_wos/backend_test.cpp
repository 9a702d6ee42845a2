// The native store's backend: file names, the first touch of a table,
// names whose files would collide, and use from several threads.
#include "storage/native_wos/backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/table_log_records.hpp"
#include "util/file.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;

class NativeWosBackendTest : public testing::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        auto opened = NativeWosBackend::open(path("wos"));
        ASSERT_TRUE(opened);
        backend_ = *std::move(opened);
    }

    std::vector<std::string> store_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / "wos")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void TearDown() override {
        clear_file_fault();
        ScratchDirTest::TearDown();
    }

    std::shared_ptr<NativeWosBackend> backend_;
};

TEST(NativeWosStemTest, NineCharactersBecomeUnderscores) {
    EXPECT_EQ(table_file_stem("a|b<c>d\"e/f?g\\h*i:j"), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(table_file_stem("__meta__/schemas"), "__meta___schemas");
    EXPECT_EQ(table_file_stem("Ünïcode table.v2"), "Ünïcode table.v2");
    const TableFiles plain = table_files("/d", "a/b");
    EXPECT_EQ(plain.data, "/d/a_b.wos");
    EXPECT_EQ(plain.log, "/d/a_b.wal");
    EXPECT_EQ(plain.compaction, "/d/a_b.wos.tmp");
    const TableFiles empty = table_files("/d", "");
    EXPECT_EQ(empty.data, "/d/.wos");
    EXPECT_EQ(empty.log, "/d/.wos.wal");
}

TEST_F(NativeWosBackendTest, TouchingATableCreatesItsFiles) {
    EXPECT_EQ(*native_wos_get(*backend_, "read", "k"), nullptr);
    EXPECT_EQ(*native_wos_count(*backend_, "counted"), 0u);
    EXPECT_FALSE(*native_wos_delete(*backend_, "deleted", "k"));
    EXPECT_TRUE(native_wos_scan_table(*backend_, "")->empty());
    EXPECT_EQ(store_files(), (std::vector<std::string>{".wos", ".wos.wal", "counted.wal", "counted.wos",
                                                       "deleted.wal", "deleted.wos", "read.wal", "read.wos"}));
    auto names = *backend_->table_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"", "counted", "deleted", "read"}));
}

TEST_F(NativeWosBackendTest, OperationsReachTheTablesStore) {
    ASSERT_TRUE(native_wos_insert(*backend_, "t", "b", make_shared_bytes("2")));
    const std::vector<SharedEntry> entries = {{"a", ByteSlice::whole(make_shared_bytes("1"))},
                                              {"c", ByteSlice::whole(make_shared_bytes("3"))}};
    ASSERT_TRUE(native_wos_insert_all(*backend_, "t", entries));
    EXPECT_EQ(**native_wos_get(*backend_, "t", "a"), "1");
    EXPECT_TRUE(*native_wos_delete(*backend_, "t", "b"));
    EXPECT_FALSE(*native_wos_delete(*backend_, "t", "b"));
    EXPECT_FALSE(*native_wos_delete(*backend_, "t", "never"));
    EXPECT_EQ(*native_wos_count(*backend_, "t"), 2u);
    EXPECT_EQ(*native_wos_scan_table(*backend_, "t"), (KvPairs{{"a", "1"}, {"c", "3"}}));

    ASSERT_TRUE(native_wos_flush(*backend_));
    backend_.reset();
    backend_ = *NativeWosBackend::open(path("wos"));
    EXPECT_EQ(*native_wos_scan_table(*backend_, "t"), (KvPairs{{"a", "1"}, {"c", "3"}}));
    EXPECT_EQ(*native_wos_get(*backend_, "t", "b"), nullptr) << "the deletion marker was flushed too";
}

// Two names never share files, in one session or across reopens, and a
// name the files cannot hold is refused; a refused name creates nothing.
TEST_F(NativeWosBackendTest, NamesThatWouldShareFilesOrCannotNameThemAreRefused) {
    const std::string longest(247, 'l');
    for (const std::string& owner : {std::string("a/b"), std::string(""), longest})
        ASSERT_TRUE(native_wos_insert(*backend_, owner, "k", make_shared_bytes("v"))) << owner;
    ASSERT_TRUE(native_wos_flush(*backend_));
    const std::vector<std::string> files_before = store_files();

    struct Case {
        std::string name;
        std::string owner;  // the table whose files it would take; "" for none
    };
    const std::vector<Case> cases = {
        {"a_b", "a/b"},
        {"a:b", "a/b"},
        {".wos", ""},
        {std::string("a\0b", 3), ""},
        {std::string(248, 'm'), ""},
        {std::string(252, 'n'), ""},
    };
    // In session 1 each refused name comes before its owner is opened.
    for (int session = 0; session < 2; ++session) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "session " << session << ", a name of " << c.name.size() << " bytes");
            auto refused = native_wos_insert(*backend_, c.name, "k", make_shared_bytes("w"));
            ASSERT_FALSE(refused);
            const auto* storage = refused.error().as<err::Storage>();
            ASSERT_NE(storage, nullptr) << refused.error().display();
            if (!c.owner.empty()) {
                EXPECT_NE(storage->text.find("'" + c.owner + "'"), std::string::npos) << storage->text;
            }
        }
        EXPECT_EQ(store_files(), files_before);
        for (const std::string& owner : {std::string("a/b"), std::string(""), longest})
            EXPECT_EQ(**native_wos_get(*backend_, owner, "k"), "v") << owner;
        backend_.reset();
        backend_ = *NativeWosBackend::open(path("wos"));
    }
}

// A name is claimed by its first write, never by a read: "a/b" read but
// never written leaves the files to "a_b", whose write claims them (at
// once in the session, by its records after a reopen), and "a/b" is
// refused from then on. Reads and the claims of stem-named tables write
// nothing but the format's files.
TEST_F(NativeWosBackendTest, AReadNeverClaimsANameAndAWriteDoes) {
    EXPECT_EQ(*native_wos_get(*backend_, "a/b", "k"), nullptr);
    EXPECT_EQ(*native_wos_count(*backend_, "a/b"), 0u);
    ASSERT_TRUE(backend_->open_table("a_b", TableUse::Write));
    EXPECT_FALSE(native_wos_insert(*backend_, "a/b", "k", make_shared_bytes("v"))) << "claimed before any flush";
    EXPECT_FALSE(native_wos_get(*backend_, "a/b", "k"));
    ASSERT_TRUE(native_wos_insert(*backend_, "a_b", "k", make_shared_bytes("mine")));
    ASSERT_TRUE(native_wos_flush(*backend_));
    EXPECT_EQ(store_files(), (std::vector<std::string>{"a_b.wal", "a_b.wos"}));
    for (int session = 0; session < 2; ++session) {
        EXPECT_FALSE(native_wos_insert(*backend_, "a/b", "k", make_shared_bytes("theirs")));
        EXPECT_FALSE(native_wos_get(*backend_, "a/b", "k"));
        EXPECT_FALSE(native_wos_drop_table(*backend_, "a/b"));
        EXPECT_EQ(**native_wos_get(*backend_, "a_b", "k"), "mine");
        backend_.reset();
        backend_ = *NativeWosBackend::open(path("wos"));
    }
}

// A claim made for a write yet to be logged is pending: it refuses the
// files to other names as any claim does, and goes with its owner record
// when the write gives it back unkept. It stays once kept, or once another
// write of the table asked for it meanwhile.
TEST_F(NativeWosBackendTest, APendingClaimGoesBackUnlessAWriteStandsOnIt) {
    for (const char* name : {"a/b", "a_b"}) {
        auto claim = backend_->open_for_write(name);
        ASSERT_TRUE(claim) << name;
        EXPECT_FALSE(backend_->open_table(name == std::string("a/b") ? "a_b" : "a/b", TableUse::Write)) << name;
    }
    EXPECT_EQ(store_files(), (std::vector<std::string>{"a_b.wal", "a_b.wos"})) << "no owner record is left";

    {
        auto kept = backend_->open_for_write("c/d");
        ASSERT_TRUE(kept);
        kept->keep();
    }
    {
        auto pending = backend_->open_for_write("e/f");
        ASSERT_TRUE(pending);
        ASSERT_TRUE(native_wos_insert(*backend_, "e/f", "k", make_shared_bytes("v")));
    }
    for (const char* twin : {"c_d", "e_f"}) EXPECT_FALSE(backend_->open_table(twin, TableUse::Read)) << twin;
    ASSERT_TRUE(native_wos_flush(*backend_));
    EXPECT_EQ(store_files(), (std::vector<std::string>{"a_b.wal", "a_b.wos", "c_d.name", "c_d.wal", "c_d.wos",
                                                       "e_f.name", "e_f.wal", "e_f.wos"}));
}

// At open, an owner record whose files hold no record is released: the
// claim of a write that never reached the files. One whose records are in
// the log or only in the pages stays, and so does the claim of a name kept
// by name, whose twins are refused even on empty files. Where another name
// claimed a kept name's files before it was kept (as an earlier build let
// it), that claim is released when it holds nothing, and otherwise keeps
// the files its own.
TEST_F(NativeWosBackendTest, UnusedClaimsAreReleasedAndKeptNamesOwnTheirFiles) {
    ASSERT_TRUE(native_wos_insert(*backend_, "in/log", "k", make_shared_bytes("v")));
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(native_wos_insert(*backend_, "in/pages", "k" + std::to_string(i), make_shared_bytes("v")));
    ASSERT_TRUE(native_wos_insert(*backend_, "before/kept", "k", make_shared_bytes("v")));
    ASSERT_TRUE(native_wos_flush(*backend_));  // compacts "in/pages": its log is empty
    ASSERT_EQ(fs::file_size(path("wos/in_pages.wal")), 0u);
    ASSERT_TRUE(native_wos_insert(*backend_, "never/flushed", "k", make_shared_bytes("v")));
    ASSERT_TRUE(backend_->open_table("kept/empty", TableUse::Write));
    ASSERT_TRUE(backend_->open_table("empty/before", TableUse::Write));
    backend_.reset();  // the memtable goes unflushed, as in a crash

    backend_ = *NativeWosBackend::open(path("wos"));
    backend_->keep_files_for(std::vector<std::string>{"kept/empty", "x_y", "before_kept", "empty_before"});
    ASSERT_TRUE(backend_->release_unused_claims());
    EXPECT_FALSE(fs::exists(path("wos/never_flushed.name")));
    EXPECT_FALSE(fs::exists(path("wos/empty_before.name")));
    for (const char* twin : {"in_log", "in_pages", "kept_empty", "x/y", "before_kept", "empty/before"})
        EXPECT_FALSE(backend_->open_table(twin, TableUse::Read)) << twin;
    EXPECT_TRUE(native_wos_insert(*backend_, "never_flushed", "k", make_shared_bytes("twin")));
    EXPECT_TRUE(native_wos_insert(*backend_, "empty_before", "k", make_shared_bytes("kept")));
    EXPECT_EQ(**native_wos_get(*backend_, "in/pages", "k0"), "v");
    EXPECT_EQ(**native_wos_get(*backend_, "in/log", "k"), "v");
    const auto before_kept = native_wos_get(*backend_, "before/kept", "k");
    ASSERT_TRUE(before_kept) << before_kept.error().display();
    EXPECT_EQ(**before_kept, "v");
}

// Reserved tables own their files by name: reading and writing them
// records nothing, and no other name may use their files, even empty.
TEST_F(NativeWosBackendTest, ReservedTablesOwnTheirFilesByName) {
    const std::vector<std::string> reserved = {"__meta__/schemas", "__meta__/indexes"};
    backend_ = *NativeWosBackend::open(path("wos"), reserved);
    EXPECT_TRUE(native_wos_scan_table(*backend_, "__meta__/indexes")->empty());
    ASSERT_TRUE(native_wos_insert(*backend_, "__meta__/schemas", "t", make_shared_bytes("{}")));
    ASSERT_TRUE(native_wos_flush(*backend_));
    EXPECT_EQ(store_files(), (std::vector<std::string>{"__meta___indexes.wal", "__meta___indexes.wos",
                                                       "__meta___schemas.wal", "__meta___schemas.wos"}));
    EXPECT_EQ(read(path("wos/__meta___indexes.wal")), "");
    for (int session = 0; session < 2; ++session) {
        for (const char* name : {"__meta___schemas", "__meta___indexes", "__meta__:indexes"}) {
            auto refused = native_wos_get(*backend_, name, "t");
            ASSERT_FALSE(refused) << name;
            EXPECT_TRUE(refused.error().is<err::Storage>()) << refused.error().display();
        }
        EXPECT_EQ(**native_wos_get(*backend_, "__meta__/schemas", "t"), "{}");
        backend_.reset();
        backend_ = *NativeWosBackend::open(path("wos"), reserved);
    }
}

TEST_F(NativeWosBackendTest, ThreadsOpeningOneTableShareOneStore) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                ASSERT_TRUE(native_wos_insert(*backend_, "shared", key, make_shared_bytes(key)));
                if (i % 50 == 0) {
                    ASSERT_TRUE(native_wos_flush(*backend_));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(*backend_->table_names(), std::vector<std::string>{"shared"});
    EXPECT_EQ(*native_wos_count(*backend_, "shared"), 1600u);
    EXPECT_EQ(**native_wos_get(*backend_, "shared", "7-199"), "7-199");
}

// A backend opened anew lists every table whose files the directory holds,
// by the name those files give: an owner record, an earlier build's name
// record, a name kept on them, else the log's stem (a reserved table's
// name where that is its stem). Files no table can open are left out:
// copies of cut bytes, compaction files, a directory, a stem with a
// replaced character, a log beside a record naming another table's. The
// listing opens nothing, and an opened table is listed once, by the name
// it was opened under.
TEST_F(NativeWosBackendTest, TableNamesComeFromTheFilesWithoutOpeningThem) {
    const std::vector<std::string> reserved = {"__meta__/schemas"};
    backend_ = *NativeWosBackend::open(path("wos"), reserved);
    for (const char* table : {"plain", "a/b", "", "__meta__/schemas"})
        ASSERT_TRUE(native_wos_insert(*backend_, table, "k", make_shared_bytes("v"))) << table;
    for (const char* table : {"read only", "x:y", "kept:1"}) EXPECT_EQ(*native_wos_get(*backend_, table, "k"), nullptr);
    ASSERT_TRUE(native_wos_flush(*backend_));
    backend_.reset();
    write(path("wos/old_1.wal"), testing::legacy_name_record("old/1") + encode_log_record("k", "v"));
    for (const char* litter : {"plain.wal.cut-1", "plain.wos.tmp", "q:r.wal", "stray.wal"}) write(path("wos/") + litter, "");
    write(path("wos/stray.name"), "elsewhere");
    fs::create_directory(path("wos/dir.wal"));

    backend_ = *NativeWosBackend::open(path("wos"), reserved);
    backend_->keep_files_for(std::vector<std::string>{"kept:1"});
    const std::vector<std::string> files = store_files();
    const std::vector<std::string> expected = {"", "__meta__/schemas", "a/b", "kept:1", "old/1", "plain", "read only", "x_y"};
    auto names = *backend_->table_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(store_files(), files);
    for (const std::string& table : expected) EXPECT_TRUE(native_wos_get(*backend_, table, "k")) << table;
    names = *backend_->table_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

// Listing beside threads that open, write, flush and drop tables never
// fails and never names a table twice; once they are done it names
// exactly the tables left.
TEST_F(NativeWosBackendTest, ListingBesideOpeningsAndDropsNamesEachTableOnce) {
    constexpr int kWriters = 4;
    constexpr int kTables = 40;
    std::atomic<int> writing{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kTables; ++i) {
                const std::string table = "t" + std::to_string(w) + "/" + std::to_string(i);
                EXPECT_TRUE(native_wos_insert(*backend_, table, "k", make_shared_bytes("v")));
                EXPECT_TRUE(native_wos_flush(*backend_));
                if (i % 4 == 0) {
                    EXPECT_TRUE(native_wos_drop_table(*backend_, table));
                }
            }
            --writing;
        });
    }
    const auto listed = [&] {
        auto names = backend_->table_names();
        EXPECT_TRUE(names) << names.error().display();
        std::vector<std::string> sorted = names.value_or(std::vector<std::string>{});
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        return sorted;
    };
    while (writing > 0) listed();
    for (auto& writer : writers) writer.join();
    std::vector<std::string> left;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kTables; ++i) {
            if (i % 4 != 0) left.push_back("t" + std::to_string(w) + "/" + std::to_string(i));
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listed(), left);
}

// Which refusals are damage: what the files hold, never the system's errors
// or a name's.
TEST(NativeWosRefusalTest, DamageIsWhatTheFilesHold) {
    const TableFiles files = table_files("/d", "a:b");
    const struct {
        const char* name;
        EngineError error;
        bool damage;
    } cases[] = {
        {"a damaged log", err::Storage{"Table log /d/a_b.wal is damaged at byte 40"}, true},
        {"a damaged data file", err::Storage{"TableStore: invalid footer magic"}, true},
        {"a record that does not load", err::Serialization{"Failed to deserialize schema"}, true},
        {"a file shorter than its records", unexpected_eof(), true},
        {"a record failing its checksum", err::Io{source::IoError::custom(std::string(kLogChecksumMismatch))}, true},
        {"another table's files", files_of_another_table(files, "a/b"), false},
        {"permissions", EngineError::io(EACCES), false},
        {"a thread that does not start", err::Io{source::IoError::custom("failed to spawn thread: EAGAIN")}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_damage_refusal(c.error), c.damage) << c.name;
}

TEST_F(NativeWosBackendTest, ATableWhoseFilesCannotOpenIsNotEntered) {
    ASSERT_TRUE(native_wos_insert(*backend_, "t", "k", make_shared_bytes("v")));
    // A directory where the table log should be.
    fs::create_directory(path("wos/u.wal"));
    auto refused = native_wos_insert(*backend_, "u", "k", make_shared_bytes("v"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<err::Io>());
    EXPECT_TRUE(native_wos_flush(*backend_));
    EXPECT_EQ(*backend_->table_names(), std::vector<std::string>{"t"});
}

// A dropped table's files go; the name then starts over, empty, in new
// files. A name whose log belongs to another table removes nothing.
TEST_F(NativeWosBackendTest, DroppingATableRemovesItsFiles) {
    for (const char* table : {"gone", "kept/1"}) {
        ASSERT_TRUE(native_wos_insert(*backend_, table, "k", make_shared_bytes("v")));
        ASSERT_TRUE(native_wos_insert(*backend_, table, std::string(600, 'p'), make_shared_bytes("w")));
    }
    ASSERT_TRUE(native_wos_flush(*backend_));
    ASSERT_TRUE(native_wos_delete(*backend_, "gone", "k"));
    ASSERT_TRUE(native_wos_drop_table(*backend_, "gone"));
    EXPECT_EQ(store_files(), (std::vector<std::string>{"kept_1.name", "kept_1.wal", "kept_1.wos"}));
    EXPECT_EQ(*backend_->table_names(), std::vector<std::string>{"kept/1"});
    EXPECT_TRUE(native_wos_drop_table(*backend_, "never opened"));
    EXPECT_EQ(store_files(), (std::vector<std::string>{"kept_1.name", "kept_1.wal", "kept_1.wos"}));
    EXPECT_FALSE(native_wos_drop_table(*backend_, "kept_1"));
    EXPECT_EQ(store_files(), (std::vector<std::string>{"kept_1.name", "kept_1.wal", "kept_1.wos"}));

    EXPECT_TRUE(native_wos_scan_table(*backend_, "gone")->empty());
    ASSERT_TRUE(native_wos_insert(*backend_, "gone", "new", make_shared_bytes("n")));
    ASSERT_TRUE(native_wos_flush(*backend_));
    backend_.reset();
    backend_ = *NativeWosBackend::open(path("wos"));
    EXPECT_EQ(*native_wos_scan_table(*backend_, "gone"), (KvPairs{{"new", "n"}}));
    EXPECT_EQ(native_wos_scan_table(*backend_, "kept/1")->size(), 2u);
}

// A log that the engine's last checkpoint may record does not shrink: a
// compaction leaves it in place, out of what the backend reports as synced,
// until notes without it are recorded durably (the notes of a checkpoint
// that failed count beside the ones before, since either may be on disk),
// and the table is not dropped meanwhile. The logs of tables about to be
// dropped are left out on request.
TEST_F(NativeWosBackendTest, ALogThatACheckpointMayRecordDoesNotShrink) {
    const auto put = [&](const char* table, int from, int to) {
        for (int i = from; i < to; ++i)
            ASSERT_TRUE(native_wos_insert(*backend_, table, "k" + std::to_string(i), make_shared_bytes("v")));
        ASSERT_TRUE(native_wos_flush(*backend_));
    };
    put("t", 0, 10);
    put("u", 0, 10);
    const SyncedLogs notes = backend_->synced_logs();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(backend_->synced_logs(std::vector<std::string>{"u"}).count("u.wal"), 0u);
    backend_.reset();
    backend_ = *NativeWosBackend::open(path("wos"), {}, notes);

    put("t", 10, static_cast<int>(TableStore::kCompactionThreshold) + 10);
    const uint64_t compacted = fs::file_size(path("wos/t.wal"));
    EXPECT_GT(compacted, 0u) << "left in place";
    const SyncedLogs later = backend_->synced_logs();
    EXPECT_EQ(later.count("t.wal"), 0u);
    EXPECT_EQ(later.at("u.wal"), notes.at("u.wal")) << "carried over for a log not opened";
    backend_->notes_recorded(later, false);
    EXPECT_EQ(fs::file_size(path("wos/t.wal")), compacted) << "the notes before may still be on disk";
    auto refused = native_wos_drop_table(*backend_, "t");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("t.wal"), std::string::npos) << refused.error().display();
    EXPECT_TRUE(fs::exists(path("wos/t.wos")));

    backend_->notes_recorded(later, true);
    EXPECT_EQ(fs::file_size(path("wos/t.wal")), 0u);
    EXPECT_EQ(native_wos_count(*backend_, "t").value_or(0), TableStore::kCompactionThreshold + 10);
    EXPECT_TRUE(native_wos_drop_table(*backend_, "t"));
    EXPECT_FALSE(native_wos_drop_table(*backend_, "u")) << "recorded, though never opened since";
}

// The files a drop leaves when it stops after removing the data file: the
// log alone, whose markers the drop's flush made durable, opens to no row.
TEST_F(NativeWosBackendTest, ALogLeftByAnInterruptedDropHoldsNoRow) {
    for (int i = 0; i < 6000; ++i)
        ASSERT_TRUE(native_wos_insert(*backend_, "t", "k" + std::to_string(i), make_shared_bytes("v")));
    ASSERT_TRUE(native_wos_flush(*backend_));  // compacts: the rows are in the pages
    for (int i = 0; i < 6000; i += 2) ASSERT_TRUE(native_wos_delete(*backend_, "t", "k" + std::to_string(i)));
    ASSERT_TRUE(native_wos_flush(*backend_));
    for (int i = 1; i < 6000; i += 2) ASSERT_TRUE(native_wos_delete(*backend_, "t", "k" + std::to_string(i)));
    ASSERT_TRUE(native_wos_flush(*backend_));  // what drop_table does before removing files
    backend_.reset();
    fs::remove(path("wos/t.wos"));
    backend_ = *NativeWosBackend::open(path("wos"));
    EXPECT_TRUE(native_wos_scan_table(*backend_, "t")->empty());
}

// A drop whose removal of a file, or whose directory sync, fails answers the
// failure and leaves files that hold no row, in the session and after a
// reopen; the drop can be repeated and then removes them.
TEST_F(NativeWosBackendTest, ADropFailedAtAnyRemovalHidesEveryRowAndCanBeRepeated) {
    // "a/b" has an owner record to remove as well.
    for (const std::string table : {"t", "a/b"}) {
        for (const FileOp op : {FileOp::Remove, FileOp::Open, FileOp::Sync}) {
            bool fired = true;
            for (uint64_t nth = 1; fired; ++nth) {
                SCOPED_TRACE(::testing::Message() << table << ", op " << static_cast<int>(op) << ", call " << nth);
                for (int i = 0; i < 6000; ++i)
                    ASSERT_TRUE(native_wos_insert(*backend_, table, "k" + std::to_string(i), make_shared_bytes("v")));
                ASSERT_TRUE(native_wos_flush(*backend_));  // compacts: the rows are in the pages
                for (int i = 0; i < 6000; ++i)
                    ASSERT_TRUE(native_wos_delete(*backend_, table, "k" + std::to_string(i)));
                ASSERT_TRUE(native_wos_flush(*backend_));  // as the drop's caller has the markers flushed
                write(table_files(path("wos"), table).compaction, "an interrupted compaction's file");

                inject_file_fault(op, nth, EIO);
                const Status dropped = native_wos_drop_table(*backend_, table);
                fired = !file_fault_pending();
                clear_file_fault();
                EXPECT_EQ(dropped.has_value(), !fired);
                EXPECT_TRUE(native_wos_scan_table(*backend_, table)->empty());
                backend_.reset();
                backend_ = *NativeWosBackend::open(path("wos"));
                EXPECT_TRUE(native_wos_scan_table(*backend_, table)->empty());
                ASSERT_TRUE(native_wos_drop_table(*backend_, table));
                EXPECT_TRUE(store_files().empty());
            }
        }
    }
}

// Writers and readers of a table keep working while it is dropped: each
// lands in the old store or in the new one, never in a dropped one.
TEST_F(NativeWosBackendTest, DropBesideWritersAndFlushes) {
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                ASSERT_TRUE(native_wos_insert(*backend_, "busy", key, make_shared_bytes(key)));
                ASSERT_TRUE(native_wos_get(*backend_, "busy", key));
                if (i % 64 == 0) {
                    ASSERT_TRUE(native_wos_flush(*backend_));
                }
            }
        });
    }
    for (int round = 0; round < 20; ++round) ASSERT_TRUE(native_wos_drop_table(*backend_, "busy"));
    stop = true;
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(native_wos_flush(*backend_));
    const uint64_t count = *native_wos_count(*backend_, "busy");
    backend_.reset();
    backend_ = *NativeWosBackend::open(path("wos"));
    EXPECT_EQ(*native_wos_count(*backend_, "busy"), count);
}

}  // namespace
}  // namespace vyk
