// The file journal and the power loss played from it: the journal of
// util/file's calls rebuilds the directory as the page cache holds it at
// every step, the synced tree keeps only what a sync made durable, and a
// plan's choices of sizes, pages and entry changes land where it says.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>

#include "support/scratch_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/file_journal.hpp"
#include "util/power_loss.hpp"

namespace vyk {
namespace {

// Fixture giving each test an empty directory named root inside the scratch directory, with
// helpers that arm the journal on that root, replay what it recorded, read the real tree back, and
// make the appends and syncs the steps are built from.
class PowerLossTest : public testing::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        root_ = path("root");
        std::filesystem::create_directory(root_);
    }
    void TearDown() override {
        (void)stop_file_journal();
        ScratchDirTest::TearDown();
    }

    // The journal file sits beside the root, not in it, so on_disk never lists it and the journal
    // does not record its own writes.
    void arm() { ASSERT_TRUE(start_file_journal(path("journal"), root_)); }

    // Parses the whole journal as it stands now, so records written after an earlier call are
    // included.
    std::vector<JournalRecord> records() const { return read_file_journal(read(path("journal"))); }

    // A fresh replay is built on each call by applying every record in journal order, so it
    // reflects all calls made up to this point.
    FileJournalReplay replay() const {
        FileJournalReplay replay;
        for (const JournalRecord& record : records()) replay.apply(record);
        return replay;
    }

    // What the root holds on disk.
    FileTree on_disk() const {
        FileTree tree;
        // Paths are taken relative to the root so they compare equal to the replay's paths: a
        // directory goes into the set, and a file maps to its full contents.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            const std::string relative = std::filesystem::relative(entry.path(), root_).string();
            if (entry.is_directory()) {
                tree.directories.insert(relative);
            } else {
                tree.files[relative] = read(entry.path().string());
            }
        }
        return tree;
    }

    std::string in_root(const std::string& name) const { return root_ + "/" + name; }

    // Writes `bytes` at the end of the file `name`, created when missing.
    void append(const std::string& name, const std::string& bytes, bool sync = false) {
        // The handle closes when file leaves scope; O_APPEND makes every write land at the current
        // end, and O_CREAT makes the first append create the entry.
        auto file = File::open(in_root(name), O_WRONLY | O_APPEND | O_CREAT);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write_all(bytes));
        // This syncs only the file's bytes; the entry naming the file lasts only once sync_root
        // syncs the directory, as the synced-tree cases show.
        if (sync) {
            ASSERT_TRUE(file->sync());
        }
    }
    void sync_root() { ASSERT_TRUE(sync_directory(root_)); }

    std::string root_;
};

}  // namespace

// The names and sizes of a tree, with the start of each file.
void PrintTo(const FileTree& tree, std::ostream* out) {
    // gtest calls this to print a FileTree in a failed EXPECT_EQ: directories first, each with a
    // trailing slash, then each file with its size and at most its first 16 bytes.
    for (const std::string& directory : tree.directories) *out << "\n  " << directory << "/";
    for (const auto& [path, bytes] : tree.files)
        *out << "\n  " << path << ": " << bytes.size() << " bytes \"" << bytes.substr(0, 16) << "\"";
}

namespace {

FileTree tree_of(std::map<std::string, std::string> files, std::set<std::string> directories = {}) {
    return FileTree{std::move(files), std::move(directories)};
}

// Each step is one kind of call the journal records, and after every step the replayed page-cache
// view must match the real directory exactly.
TEST_F(PowerLossTest, TheCachedTreeIsWhatTheDirectoryHoldsAtEveryStep) {
    append("before", "there at the arming", true);
    std::filesystem::create_directory(in_root("old"));
    write(in_root("old/inner"), "also there");
    // Arming comes after before and old/inner exist, so the replay must start from what the root
    // already held, and the later removal of old/inner must act on that.
    arm();
    const std::vector<std::function<void()>> steps = {
        [&] { append("log", "first record;", true); },
        [&] { append("log", "second record;"); },
        [&] {
            auto file = File::open(in_root("log"), O_RDWR);
            ASSERT_TRUE(file);
            // After the two appends log holds 27 bytes, and truncating to 5 leaves "first", which
            // the replay must shrink to as well.
            ASSERT_TRUE(file->truncate(5));
        },
        [&] { ASSERT_TRUE(create_directories(in_root("wos/deeper"))); },
        [&] { append("wos/deeper/t.wal", std::string(9000, 'x'), true); },
        [&] { ASSERT_TRUE(rename_file(in_root("log"), in_root("wos/moved"))); },
        [&] { append("log.tmp", "replacement"); },
        [&] { ASSERT_TRUE(rename_file(in_root("log.tmp"), in_root("before"))); },
        [&] { ASSERT_TRUE(write_file_atomically(in_root("owner"), "first owner")); },
        [&] { ASSERT_TRUE(write_file_atomically(in_root("owner"), "second owner")); },
        [&] {
            auto file = File::open(in_root("wos/deeper/t.wal"), O_WRONLY | O_TRUNC);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->write_all("anew"));
        },
        [&] { ASSERT_TRUE(exchange_files(in_root("before"), in_root("owner"))); },
        [&] { ASSERT_TRUE(remove_file(in_root("old/inner"))); },
        [&] { sync_root(); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("after step " + std::to_string(i));
        steps[i]();
        // The journal is reread and replayed from the start after each step, so a step whose
        // record is missing or misapplied fails at that step's index.
        EXPECT_EQ(replay().cached(), on_disk());
    }
}

TEST_F(PowerLossTest, TheSyncedTreeKeepsOnlyWhatASyncMadeDurable) {
    struct Case {
        const char* name;
        std::function<void()> run;
        FileTree synced;
    };
    const Case cases[] = {
        {"bytes after the last sync are lost",
         [&] {
             append("f", "kept", true);
             // The root sync makes f's entry durable, and the file sync before it makes "kept"
             // durable; the later "lost" append is never synced.
             sync_root();
             append("f", "lost");
         },
         tree_of({{"f", "kept"}})},
        {"a synced file whose entry is not is lost", [&] { append("f", "data", true); }, tree_of({})},
        {"a rename over a file without a directory sync leaves the old file",
         [&] {
             append("log", "old", true);
             sync_root();
             append("log.tmp", "new", true);
             // Both files' bytes are synced but the root is not synced after the rename, so the
             // durable entry log still names the file holding "old".
             ASSERT_TRUE(rename_file(in_root("log.tmp"), in_root("log")));
         },
         tree_of({{"log", "old"}})},
        {"a rename over a file with a directory sync",
         [&] {
             append("log", "old", true);
             sync_root();
             append("log.tmp", "new", true);
             ASSERT_TRUE(rename_file(in_root("log.tmp"), in_root("log")));
             sync_root();
         },
         tree_of({{"log", "new"}})},
        {"a removal without a directory sync leaves the file",
         [&] {
             append("f", "data", true);
             sync_root();
             // Removing a name is an entry change too, so without a root sync the synced tree
             // still has f.
             ASSERT_TRUE(remove_file(in_root("f")));
         },
         tree_of({{"f", "data"}})},
        {"a directory that create_directories makes lasts without another sync of its parent",
         [&] {
             ASSERT_TRUE(create_directories(in_root("wos")));
             append("wos/t.wal", "record", true);
             ASSERT_TRUE(sync_directory(in_root("wos")));
         },
         tree_of({{"wos/t.wal", "record"}}, {"wos"})},
        {"and with its parent synced",
         [&] {
             ASSERT_TRUE(create_directories(in_root("wos")));
             append("wos/t.wal", "record", true);
             ASSERT_TRUE(sync_directory(in_root("wos")));
             sync_root();
         },
         tree_of({{"wos/t.wal", "record"}}, {"wos"})},
        {"an atomic write lasts whole, without its temporary name",
         [&] { ASSERT_TRUE(write_file_atomically(in_root("owner"), "first")); }, tree_of({{"owner", "first"}})},
        {"a truncation and what follows it are lost unsynced",
         [&] {
             append("f", "0123456789", true);
             sync_root();
             // With O_APPEND the write after truncate(3) lands at byte 3, so the cache holds
             // "012abc" while the synced tree keeps all ten synced bytes.
             auto file = File::open(in_root("f"), O_RDWR | O_APPEND);
             ASSERT_TRUE(file);
             ASSERT_TRUE(file->truncate(3));
             ASSERT_TRUE(file->write_all("abc"));
         },
         tree_of({{"f", "0123456789"}})},
        {"a name removed keeps its file although a new file may take its inode number",
         [&] {
             append("a", "old file", true);
             sync_root();
             ASSERT_TRUE(remove_file(in_root("a")));
             // b's bytes are synced but its entry is not, and a's removal is unsynced, so only a
             // survives with its old contents.
             append("b", "new file", true);
         },
         tree_of({{"a", "old file"}})},
    };
    // Each case starts from an empty root and a freshly armed journal, and stops the journal at
    // the end so the next case records from nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directory(root_);
        arm();
        c.run();
        EXPECT_EQ(replay().synced(), c.synced);
        ASSERT_TRUE(stop_file_journal());
    }
}

// A plan that gives one file the loss it holds, and keeps the entry
// changes that `kept` flags.
class FixedPlan final : public LossPlan {
public:
    FixedPlan(FileLoss loss, std::vector<bool> kept) : loss_(std::move(loss)), kept_(std::move(kept)) {}

    // Every change is logged for the test to check; the same kept flags come back whatever the
    // count of changes.
    std::vector<bool> entry_changes(const std::string&, std::span<const EntryChange> changes) override {
        for (const EntryChange& change : changes) seen_changes.push_back(change.describe());
        return kept_;
    }
    // Every unsynced file offered is recorded and gets the same loss.
    FileLoss file(const UnsyncedFile& file) override {
        seen_files.push_back(file);
        return loss_;
    }

    // Both lists are public so a test can read them after lose_power, and they grow over every
    // call on the plan.
    std::vector<std::string> seen_changes;
    std::vector<UnsyncedFile> seen_files;

private:
    FileLoss loss_;
    std::vector<bool> kept_;
};

TEST_F(PowerLossTest, APlanChoosesTheSizePagesAndZerosOfWhatWasNotSynced) {
    const std::string synced(5000, 's');
    const std::string added(6000, 'n');
    arm();
    // The file sync and then the root sync make 5000 bytes and f's entry durable; the 6000 bytes
    // appended after them stay unsynced, giving a cached size of 11000.
    append("f", synced, true);
    sync_root();
    append("f", added);

    // Bytes of f, from its pieces: `synced` bytes, new bytes, zeros.
    const auto bytes = [&](std::initializer_list<std::pair<char, uint64_t>> pieces) {
        std::string out;
        // 'z' stands for NUL bytes, and any other kind is repeated as itself.
        for (const auto& [kind, length] : pieces) out.append(length, kind == 'z' ? '\0' : kind);
        return out;
    };
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<std::pair<uint64_t, PageLoss>> pages;
        uint64_t zeros_from;
        std::string expected;
    };
    // Pages are 4096 bytes: page 1 covers bytes 4096 to 8191, of which 904 were synced, and page 2
    // starts at 8192 and ends at the file's size, 11000. A dropped page falls back to its synced
    // bytes and zeros, a zeroed page loses only the part past the synced size, zeros_from zeroes
    // from that byte to the end, and UINT64_MAX zeroes nothing.
    const Case cases[] = {
        {"all kept", 11000, {}, UINT64_MAX, synced + added},
        {"the size kept, the pages dropped", 11000, {{1, PageLoss::Dropped}, {2, PageLoss::Dropped}}, UINT64_MAX,
         bytes({{'s', 5000}, {'z', 6000}})},
        {"the first new page zeroed, the synced bytes of that page kept", 11000, {{1, PageLoss::Zeroed}},
         UINT64_MAX, bytes({{'s', 5000}, {'z', 8192 - 5000}, {'n', 11000 - 8192}})},
        {"only the second new page zeroed", 11000, {{2, PageLoss::Zeroed}}, UINT64_MAX,
         bytes({{'s', 5000}, {'n', 8192 - 5000}, {'z', 11000 - 8192}})},
        {"the new size kept, its last data lost from a byte on", 11000, {}, 5040,
         bytes({{'s', 5000}, {'n', 40}, {'z', 11000 - 5040}})},
        {"the synced size", 5000, {}, UINT64_MAX, synced},
    };
    // One replay serves every case because lose_power is called on a const replay; each case has a
    // fresh plan, so seen_files holds just that case's file.
    const FileJournalReplay played = replay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileLoss loss{.size = c.size, .zeros_from = c.zeros_from};
        loss.pages.insert(c.pages.begin(), c.pages.end());
        FixedPlan plan(loss, {});
        EXPECT_EQ(played.lose_power(plan).files.at("f"), c.expected);
        ASSERT_EQ(plan.seen_files.size(), 1u);
        const UnsyncedFile& seen = plan.seen_files[0];
        EXPECT_EQ(seen.path, "f");
        EXPECT_EQ(seen.synced_size, 5000u);
        EXPECT_EQ(seen.size, 11000u);
        // The sizes the file held in turn, 5000 after the synced append and 11000 after the next;
        // pages 1 and 2 are those the unsynced bytes from 5000 to 10999 touch.
        EXPECT_EQ(seen.sizes, (std::vector<uint64_t>{5000, 11000}));
        EXPECT_EQ(seen.pages, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(seen.first_changed, 5000u);
        EXPECT_EQ(seen.cached, synced + added);
    }
    EXPECT_EQ(replay().unsynced_files(), std::vector<std::string>{"f"});
}

TEST_F(PowerLossTest, AfterAKillTheNextJournalGoesOnWithWhatWasNotSynced) {
    arm();
    append("log", "synced;", true);
    append("other", "synced;", true);
    sync_root();
    append("log", "cached;");
    append("other", "cached;");
    // new is never synced and neither is the root after it, so only a later root sync can make its
    // entry durable.
    append("new", "unnamed until a sync of the root");
    ASSERT_TRUE(stop_file_journal());
    FileJournalReplay played = replay();
    // A kill loses nothing the page cache holds, so the next process starts from the cached tree.
    const FileTree killed = played.cached();

    // The next process runs on what the kill left, in a directory of its own.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    ASSERT_TRUE(write_file_tree(killed, root_));
    arm();
    append("log", "later;", true);
    sync_root();
    append("other", "later;");
    ASSERT_TRUE(stop_file_journal());
    // The same replay continues with the second journal, so what the first run made durable
    // carries over into the synced tree.
    played.continue_after_kill();
    for (const JournalRecord& record : records()) played.apply(record);

    EXPECT_EQ(played.cached(), on_disk());
    // The second run syncs log and then the root, which makes every byte of log durable, including
    // its own unsynced "cached;", and makes the entry for new durable with none of its bytes;
    // other was never synced again.
    EXPECT_EQ(played.synced(), tree_of({{"log", "synced;cached;later;"},
                                        {"other", "synced;"},
                                        {"new", ""}}));
}

TEST_F(PowerLossTest, APlanKeepsSomeEntryChangesInOrder) {
    arm();
    append("a", "file a", true);
    append("b", "file b", true);
    ASSERT_TRUE(rename_file(in_root("b"), in_root("c")));
    ASSERT_TRUE(remove_file(in_root("a")));
    // The order in which the journal saw the entry changes; kept flag i decides change i.
    const std::vector<std::string> changes = {"add a", "add b", "rename b -> c", "remove a"};
    struct Case {
        std::vector<bool> kept;
        FileTree tree;
    };
    // Dropping "add a" keeps b and its rename to c, and the kept removal of a leaves no a either.
    const Case cases[] = {
        {{true, true, true, true}, tree_of({{"c", "file b"}})},
        {{true, true, false, false}, tree_of({{"a", "file a"}, {"b", "file b"}})},
        // The rename of a name whose creation was lost does nothing.
        {{true, false, true, false}, tree_of({{"a", "file a"}})},
        {{false, true, true, true}, tree_of({{"c", "file b"}})},
    };
    for (const Case& c : cases) {
        FixedPlan plan({}, c.kept);
        // A replay built afresh each case gives a clean view to apply the plan to.
        EXPECT_EQ(replay().lose_power(plan), c.tree);
        EXPECT_EQ(plan.seen_changes, changes);
    }
}

TEST_F(PowerLossTest, NotesKeepTheirPlaceAndATornLastRecordIsDropped) {
    arm();
    note_in_file_journal("before");
    append("f", "data", true);
    note_in_file_journal("after");
    ASSERT_TRUE(stop_file_journal());
    // Once the journal is stopped, a note is not recorded.
    note_in_file_journal("disarmed");

    std::vector<std::string> notes;
    std::vector<JournalKind> kinds;
    for (const JournalRecord& record : records()) {
        kinds.push_back(record.kind);
        if (record.kind == JournalKind::Note) notes.push_back(record.bytes);
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"before", "after"}));
    // The Root record comes first; the synced append records a Create for the O_CREAT open, a
    // Write, and a Sync, and the notes keep their places around them.
    EXPECT_EQ(kinds, (std::vector<JournalKind>{JournalKind::Root, JournalKind::Note, JournalKind::Create,
                                               JournalKind::Write, JournalKind::Sync, JournalKind::Note}));
    const std::string journal = read(path("journal"));
    // Cutting the journal's last byte tears its final record, and the reader drops that record
    // while keeping every record before it.
    EXPECT_EQ(read_file_journal(journal.substr(0, journal.size() - 1)).size(), kinds.size() - 1);
}

}  // namespace
}  // namespace vyk
