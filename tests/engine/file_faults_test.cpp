// The file-based database under failing file calls and a moving working
// directory: an open, read, write, fsync, truncation, rename or removal
// failed at any point of the log append, the flush with its checkpoint, the
// compaction, or a DROP TABLE and a CREATE TABLE of its name leaves a
// database that opens again with every acknowledged write, whether the
// session goes on or ends there; a checkpoint that cannot be written fails
// neither the flush nor the next open; and a database opened by a relative
// path keeps its own files after a chdir.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/batch_apply.hpp"
#include "engine/constructors.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/sql/execute_sql.hpp"
#include "engine/sql/statement_runner.hpp"
#include "support/file_db.hpp"
#include "support/first_column.hpp"
#include "support/file_size_limit.hpp"
#include "support/stored_value.hpp"
#include "support/working_dir.hpp"
#include "util/file.hpp"
#include "wal/wal_file.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using testing::value_of;

// What the writes of a run were answered: the value each acknowledged key
// must read ("<absent>" after a delete), and the keys whose last write
// failed, which may read either way.
struct Acknowledged {
    std::map<std::string, std::string> values;
    std::set<std::string> uncertain;

    void insert(Database& db, const std::string& key, const std::string& value) {
        settle(key, insert_row(db, "t", key, value).has_value(), value);
    }
    void remove(Database& db, const std::string& key) {
        settle(key, delete_key(db, "t", key).has_value(), "<absent>");
    }
    void settle(const std::string& key, bool answered_ok, const std::string& value) {
        if (answered_ok) {
            values[key] = value;
            uncertain.erase(key);
        } else {
            uncertain.insert(key);
        }
    }
};

constexpr size_t kCompactingRows = 5000;  // the table log's compaction threshold

class FileFaultsTest : public testing::WorkingDirTest {
protected:
    void TearDown() override {
        clear_file_fault();
        WorkingDirTest::TearDown();
    }

    std::shared_ptr<Database> open(const std::string& dir) { return testing::open_file_db(dir); }
};

TEST_F(FileFaultsTest, EveryAcknowledgedWriteSurvivesAFailedFileCall) {
    struct Phase {
        const char* name;
        // "big" holds enough logged rows for the flush to compact, most of
        // them in its log as the last checkpoint recorded it
        bool compacts;
        std::function<void(Database&, Acknowledged&)> run;
    };
    const Phase phases[] = {
        {"log append", false,
         [](Database& db, Acknowledged& acked) {
             for (int i = 0; i < 6; ++i) acked.insert(db, "a" + std::to_string(i), "new" + std::to_string(i));
             for (int i = 0; i < 3; ++i) acked.remove(db, "k" + std::to_string(i));
         }},
        {"flush and checkpoint", false, [](Database& db, Acknowledged&) { (void)flush_table(db); }},
        {"compaction", true, [](Database& db, Acknowledged&) { (void)flush_table(db); }},
    };
    const std::pair<FileOp, const char*> ops[] = {{FileOp::Write, "write"},       {FileOp::Sync, "fsync"},
                                                  {FileOp::Rename, "rename"},     {FileOp::Read, "read"},
                                                  {FileOp::Open, "open"},         {FileOp::Truncate, "truncate"},
                                                  {FileOp::Remove, "remove"}};
    // The database goes on after the failure, or ends there as a crash
    // would end it, after a failed call that may have changed the files.
    struct Fault {
        FileOp op;
        const char* op_name;
        bool goes_on;
    };
    std::vector<Fault> faults;
    for (const auto& [op, op_name] : ops) {
        faults.push_back({op, op_name, true});
        if (op != FileOp::Read && op != FileOp::Open) faults.push_back({op, op_name, false});
    }
    const auto big_rows = [](size_t from, size_t to) {
        KvPairs rows;
        for (size_t i = from; i < to; ++i) rows.push_back({"r" + std::to_string(i), "v"});
        return rows;
    };
    for (const Phase& phase : phases) {
        for (const auto& [op, op_name, goes_on] : faults) {
            bool fired = true;
            for (uint64_t nth = 1; fired; ++nth) {
                SCOPED_TRACE(std::string(phase.name) + ", " + op_name + " " + std::to_string(nth) +
                             (goes_on ? "" : ", then closed"));
                ASSERT_LT(nth, 200u) << "the fault keeps firing";
                const std::string dir = "db-" + std::to_string(nth);
                Acknowledged acked;
                {
                    auto db = open(dir);
                    ASSERT_TRUE(db);
                    for (int i = 0; i < 6; ++i) acked.insert(*db, "k" + std::to_string(i), "old" + std::to_string(i));
                    if (phase.compacts) {
                        ASSERT_TRUE(insert_batch_apply(*db, "big", big_rows(0, kCompactingRows - 1000)));
                        ASSERT_TRUE(flush_table(*db));
                        ASSERT_TRUE(insert_batch_apply(*db, "big", big_rows(kCompactingRows - 1000, kCompactingRows)));
                    }
                    ASSERT_TRUE(acked.uncertain.empty());

                    inject_file_fault(op, nth, EIO);
                    phase.run(*db, acked);
                    fired = !file_fault_pending();
                    clear_file_fault();

                    if (goes_on) {
                        acked.insert(*db, "after", "1");
                        acked.remove(*db, "k5");
                        EXPECT_FALSE(acked.uncertain.contains("after") || acked.uncertain.contains("k5"));
                        EXPECT_TRUE(flush_table(*db));
                        acked.insert(*db, "last", "2");
                    }
                }
                auto reopened = open(dir);
                ASSERT_TRUE(reopened);
                for (const auto& [key, value] : acked.values) {
                    if (acked.uncertain.contains(key)) continue;
                    EXPECT_EQ(value_of(*reopened, "t", key), value) << key;
                }
                if (phase.compacts) {
                    EXPECT_EQ(value_of(*reopened, "big", "r0"), "v");
                    EXPECT_EQ(value_of(*reopened, "big", "r" + std::to_string(kCompactingRows - 1)), "v");
                }
                reopened.reset();
                fs::remove_all(dir);
            }
        }
    }
}

// The ids that `SELECT id FROM s` answers; none when it fails.
std::optional<std::set<std::string>> ids_of_s(Database& db) {
    return testing::first_column_values(db, "SELECT id FROM s");
}

// DROP TABLE s, CREATE TABLE s again, a row and a flush, with the n-th call
// of one kind of file operation that may change the files failing. The old
// table's storage files were written and recorded by a checkpoint, and the
// new table writes under their names. The session ends there, as a crash
// would end it; the database reopens, and s is what the statements were
// answered: a drop that succeeded left no old row, one that failed left
// the table whole, and an acknowledged row is there.
TEST_F(FileFaultsTest, ADropAndCreateOfOneNameSurviveAFailedFileCall) {
    std::set<std::string> old_ids;
    std::string values;
    for (int id = 1; id <= 20; ++id) {
        old_ids.insert(std::to_string(id));
        values += (id == 1 ? "(" : ", (") + std::to_string(id) + ")";
    }
    {
        auto db = open("before");
        ASSERT_TRUE(db);
        ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE s (id INT)"));
        ASSERT_TRUE(sql::execute_sql(*db, "INSERT INTO s VALUES " + values));
        ASSERT_TRUE(flush_table(*db));
    }
    const std::pair<FileOp, const char*> ops[] = {{FileOp::Write, "write"},       {FileOp::Sync, "fsync"},
                                                  {FileOp::Rename, "rename"},     {FileOp::Truncate, "truncate"},
                                                  {FileOp::Remove, "remove"}};
    for (const auto& [op, op_name] : ops) {
        bool fired = true;
        for (uint64_t nth = 1; fired; ++nth) {
            SCOPED_TRACE(std::string(op_name) + " " + std::to_string(nth));
            ASSERT_LT(nth, 400u) << "the fault keeps firing";
            fs::remove_all("db");
            fs::copy("before", "db", fs::copy_options::recursive);
            bool dropped = false;
            bool created = false;
            bool inserted = false;
            {
                auto db = open("db");
                ASSERT_TRUE(db);
                inject_file_fault(op, nth, EIO);
                dropped = sql::execute_sql(*db, "DROP TABLE s").has_value();
                created = sql::execute_sql(*db, "CREATE TABLE s (id INT)").has_value();
                inserted = sql::execute_sql(*db, "INSERT INTO s VALUES (100)").has_value();
                (void)flush_table(*db);
                fired = !file_fault_pending();
                clear_file_fault();
            }
            auto reopened = open("db");
            ASSERT_TRUE(reopened);
            const std::optional<std::set<std::string>> ids = ids_of_s(*reopened);
            ASSERT_EQ(ids.has_value(), !dropped || created);
            if (!ids) continue;
            std::set<std::string> expected = dropped ? std::set<std::string>{} : old_ids;
            if (inserted || ids->contains("100")) expected.insert("100");
            EXPECT_EQ(*ids, expected);
        }
    }
    fs::remove_all("db");
}

// A key whose older value a flush stored (compacted into pages) and whose
// newer one sits in the write tier, deleted while the table store cannot
// be read: the delete fails, and the key reads the newer value or nothing,
// never the older one, in the session, after a flush, and after a reopen.
TEST_F(FileFaultsTest, AFailedDeleteUncoversNoOlderValue) {
    {
        auto db = open("before");
        ASSERT_TRUE(db);
        KvPairs rows;
        for (size_t i = 0; i < kCompactingRows; ++i) rows.push_back({"r" + std::to_string(i), "v"});
        rows.push_back({"k", "old"});
        ASSERT_TRUE(insert_batch_apply(*db, "t", rows));
        ASSERT_TRUE(flush_table(*db));
    }
    struct Case {
        const char* name;
        std::function<bool(Database&)> remove;
    };
    const Case cases[] = {
        {"delete_key", [](Database& db) { return delete_key(db, "t", "k").has_value(); }},
        {"delete_keys", [](Database& db) { return delete_keys(db, "t", std::vector<std::string>{"k"}).has_value(); }},
    };
    for (const Case& c : cases) {
        bool failed_once = false;
        bool fired = true;
        for (uint64_t nth = 1; fired; ++nth) {
            SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(nth));
            ASSERT_LT(nth, 50u) << "the fault keeps firing";
            fs::remove_all("db");
            fs::copy("before", "db", fs::copy_options::recursive);
            std::string seen;
            {
                auto db = open("db");
                ASSERT_TRUE(db);
                ASSERT_TRUE(insert_row(*db, "t", "k", "new"));
                inject_file_fault(FileOp::Read, nth, EIO);
                const bool removed = c.remove(*db);
                fired = !file_fault_pending();
                clear_file_fault();
                failed_once = failed_once || !removed;
                seen = value_of(*db, "t", "k");
                EXPECT_TRUE(seen == "new" || seen == "<absent>") << seen;
                if (removed) {
                    EXPECT_EQ(seen, "<absent>");
                }
                ASSERT_TRUE(flush_table(*db));
                EXPECT_EQ(value_of(*db, "t", "k"), seen);
            }
            auto reopened = open("db");
            ASSERT_TRUE(reopened);
            EXPECT_EQ(value_of(*reopened, "t", "k"), seen);
        }
        EXPECT_TRUE(failed_once) << "no read fault failed " << c.name;
    }
    fs::remove_all("db");
}

// A delete logs its Delete record and its deleted version's record in one
// write. When the write stops between the two (the file-size limit lets the
// first through), it is cut back whole: the delete fails and the key stays,
// in the session and after a reopen. So do the keys of a multi-key delete.
TEST_F(FileFaultsTest, ADeleteWhoseLogWriteStopsPartWayDeletesNothing) {
    const std::string delete_frame = *wal_frame(wal_record::Delete{"t", "k0", 0});
    {
        auto db = open("db");
        ASSERT_TRUE(db);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v"));
        const uint64_t logged = fs::file_size("db/wal.log");
        testing::with_file_size_limit(logged + delete_frame.size() + 8, [&] {
            EXPECT_FALSE(delete_key(*db, "t", "k0"));
            EXPECT_FALSE(delete_keys(*db, "t", std::vector<std::string>{"k1", "k2"}));
        });
        EXPECT_EQ(fs::file_size("db/wal.log"), logged);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(value_of(*db, "t", "k" + std::to_string(i)), "v");
    }
    auto db = open("db");
    ASSERT_TRUE(db);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(value_of(*db, "t", "k" + std::to_string(i)), "v");
    ASSERT_TRUE(delete_key(*db, "t", "k0"));
    EXPECT_EQ(value_of(*db, "t", "k0"), "<absent>");
}

// The first write of "a/b" claims the files of the stem a_b: its owner
// record is written and synced before the write is logged. Failed at each
// file call of either step in turn, the write leaves no claim behind: "a_b"
// then writes, in the session and after a reopen, and "a/b" is refused. A
// first write that succeeds keeps its claim.
TEST_F(FileFaultsTest, AFailedFirstWriteOfAnOddNameLeavesItsTwinFree) {
    for (const FileOp op : {FileOp::Open, FileOp::Write, FileOp::Sync, FileOp::Rename}) {
        bool fired = true;
        for (uint64_t nth = 1; fired; ++nth) {
            SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << ", call " << nth);
            ASSERT_LT(nth, 50u) << "the fault keeps firing";
            fs::remove_all("db");
            std::string owner = "a/b";
            std::string refused = "a_b";
            {
                auto db = open("db");
                ASSERT_TRUE(db);
                inject_file_fault(op, nth, EIO);
                const bool written = insert_row(*db, "a/b", "k", "a/b").has_value();
                fired = !file_fault_pending();
                clear_file_fault();
                if (!written) {
                    std::swap(owner, refused);
                    ASSERT_TRUE(insert_row(*db, "a_b", "k", "a_b"));
                }
                EXPECT_FALSE(insert_row(*db, refused, "k", "x"));
            }
            auto db = open("db");
            ASSERT_TRUE(db);
            EXPECT_EQ(value_of(*db, owner, "k"), owner);
            EXPECT_FALSE(insert_row(*db, refused, "k", "x"));
        }
    }
}

// The staged checkpoint cannot be created (its name is taken by a
// directory): the flush, whose data the stores already hold, succeeds, and
// so does the next open.
TEST_F(FileFaultsTest, ACheckpointThatCannotBeWrittenFailsNeitherTheFlushNorTheOpen) {
    {
        auto db = open("db");
        ASSERT_TRUE(db);
        fs::create_directory("db/wal.log.tmp");
        ASSERT_TRUE(insert_row(*db, "t", "a", "1"));
        EXPECT_TRUE(flush_table(*db));
        ASSERT_TRUE(insert_row(*db, "t", "b", "2"));
        ASSERT_TRUE(delete_key(*db, "t", "a"));
    }
    for (int open_count = 0; open_count < 2; ++open_count) {
        auto db = open("db");
        ASSERT_TRUE(db);
        EXPECT_EQ(value_of(*db, "t", "a"), "<absent>");
        EXPECT_EQ(value_of(*db, "t", "b"), "2");
    }
}

// Two databases named "db" in two directories, each opened by the relative
// name from its own directory; the working directory then moves on before
// each writes, flushes and compacts. Each keeps its own rows.
TEST_F(FileFaultsTest, ADatabaseOpenedByARelativePathIgnoresALaterChdir) {
    fs::create_directories("x");
    fs::create_directories("y");
    const fs::path top = fs::current_path();
    fs::current_path(top / "x");
    auto in_x = open("db");
    fs::current_path(top / "y");
    auto in_y = open("db");
    ASSERT_TRUE(in_x && in_y);
    for (auto& [db, name] : {std::pair{in_x, "x"}, std::pair{in_y, "y"}}) {
        fs::current_path(top / (std::string(name) == "x" ? "y" : "x"));
        ASSERT_TRUE(insert_row(*db, "t", "owner", name));
        KvPairs rows;
        for (size_t i = 0; i < kCompactingRows; ++i) rows.push_back({"r" + std::to_string(i), name});
        ASSERT_TRUE(insert_batch_apply(*db, "big", std::move(rows)));
        ASSERT_TRUE(flush_table(*db));
        ASSERT_TRUE(insert_row(*db, "t", "logged", name));
    }
    in_x.reset();
    in_y.reset();
    fs::current_path(top);
    for (const char* name : {"x", "y"}) {
        auto db = open(std::string(name) + "/db");
        ASSERT_TRUE(db);
        EXPECT_EQ(value_of(*db, "t", "owner"), name);
        EXPECT_EQ(value_of(*db, "t", "logged"), name);
        EXPECT_EQ(value_of(*db, "big", "r7"), name);
    }
    EXPECT_FALSE(fs::exists("db"));
}

}  // namespace
}  // namespace vyk
