// Power loss, played from a file journal (util/file_journal.hpp): what the
// files and directories under the journal's root hold at a point of the
// journal, as the page cache held them and as the disk held them at each
// file's and each directory's last sync, and the trees a power loss at that
// point could leave. For tests.
//
// The rules of the disk, as POSIX promises them and no more:
//   - a file's bytes and size are durable as of its last fsync. What it
//     received since (writes, truncations) may reach the disk in part: the
//     file's size is any it had since that sync, and the bytes changed since
//     are, page by page (4 KiB), the new ones, the synced ones (zeros past
//     the synced size), or zeros; some file systems also keep a file's new
//     size but lose its last data, changed bytes from some offset on read
//     as zeros. Bytes not changed since the sync stay;
//   - a directory's entries are durable as of its last fsync. Of the
//     changes made since (creations, renames, links, removals, exchanges),
//     any may be lost; a rename that lost the name it moved, or an exchange
//     that lost either name, does nothing;
//   - a file keeps its bytes whatever happens to its names: a name that a
//     power loss brings back names the inode it named, with what that inode
//     holds. Inodes are told apart by their creation, so a reused inode
//     number is a new file;
//   - the root itself is durable, and so is everything under it at the
//     arming of the journal.
// A LossPlan makes each choice the rules leave open.
//
// A kill keeps what the page cache holds and syncs nothing. So a replay
// may go on, after a kill, with the journal of a later process armed on the
// tree as the page cache held it (cached(), written into a directory of its
// own): that journal names the same files by other inode numbers, and what
// they received since their last sync before the kill stays unsynced until
// that later process syncs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "util/file_journal.hpp"

namespace vyk {

inline constexpr uint64_t kPowerLossPage = 4096;

// A file's changes since its last sync, as a plan sees them.
struct UnsyncedFile {
    std::string path{};            // relative to the root
    uint64_t synced_size = 0;
    uint64_t size = 0;             // as the page cache holds it
    std::vector<uint64_t> sizes{};  // each size it had since its last sync, ascending, once each
    std::vector<uint64_t> pages{};  // the pages holding bytes changed since, ascending
    uint64_t first_changed = 0;    // the offset of the first changed byte
    std::string_view cached{};     // the bytes as the page cache holds them
};

// What a page's changed bytes hold after the loss.
enum class PageLoss { Kept, Dropped, Zeroed };

// What a power loss leaves of one file: its size, what each page's changed
// bytes hold (the new ones unless named here), and the offset from which
// every changed byte reads as zeros.
struct FileLoss {
    uint64_t size = 0;
    std::map<uint64_t, PageLoss> pages{};
    uint64_t zeros_from = UINT64_MAX;
};

// The loss of everything `file` received since its last sync.
FileLoss dropped_since_sync(const UnsyncedFile& file);

// A change to a directory's entries since its last sync.
struct EntryChange {
    enum class Kind { Add, Remove, Rename, Exchange };
    Kind kind = Kind::Add;
    std::string name{};   // Rename's source, Exchange's first
    std::string other{};  // Rename's target, Exchange's second
    size_t node = 0;    // what Add names

    std::string describe() const;
};

class LossPlan {
public:
    virtual ~LossPlan() = default;
    // Which of `changes`, made to the directory at `path` since its last
    // sync, survive: one flag each, in order.
    virtual std::vector<bool> entry_changes(const std::string& path, std::span<const EntryChange> changes) = 0;
    virtual FileLoss file(const UnsyncedFile& file) = 0;
};

// The files (relative path -> bytes) and directories under a root.
struct FileTree {
    std::map<std::string, std::string> files;
    std::set<std::string> directories;

    bool operator==(const FileTree&) const = default;
};

class FileJournalReplay {
public:
    // Applies the next record; a change to what the journal never saw is
    // passed over.
    void apply(const JournalRecord& record);

    // Takes the records that follow from the journal of a process armed on
    // cached() of this point after a kill (see the file comment): its Root
    // and Existing records name the directories and files played so far.
    void continue_after_kill();

    // Everything as the page cache holds it: what a kill leaves.
    FileTree cached() const;
    // Only what was synced.
    FileTree synced() const;
    FileTree lose_power(LossPlan& plan) const;
    // The files of cached() with changes since their last sync.
    std::vector<std::string> unsynced_files() const;

private:
    struct Node {
        bool directory = false;
        std::string current{};
        // The bytes as last synced are the first synced_size bytes of
        // `current` until a change reaches below synced_size; that change
        // first keeps them in `synced_copy`. Appends, the common change,
        // copy nothing.
        uint64_t synced_size = 0;
        std::optional<std::string> synced_copy{};
        std::vector<uint64_t> sizes{};                        // since the last sync
        std::vector<std::pair<uint64_t, uint64_t>> changed{};  // [begin, end) since the last sync
        std::map<std::string, size_t> synced_entries{}, entries{};
        std::vector<EntryChange> changes{};                   // since the last sync
    };

    size_t add_node(uint64_t ino, bool directory);
    Node* node_of(uint64_t ino);
    // The node of the directory `ino`, or SIZE_MAX.
    size_t directory_of(uint64_t ino) const;
    void change_file(const JournalRecord& record);
    void sync(uint64_t ino);
    void change_names(const JournalRecord& record);
    void move_entries(const JournalRecord& record, size_t parent);
    void change_entries(Node& directory, EntryChange change);
    // Records that the bytes [begin, end) of `file` are about to change.
    void change_bytes(Node& file, uint64_t begin, uint64_t end);
    static char synced_byte(const Node& file, uint64_t at);
    UnsyncedFile unsynced(const Node& file, std::string path) const;
    std::string bytes_after(const Node& file, const FileLoss& loss) const;
    FileTree walk(LossPlan& plan) const;

    std::vector<Node> nodes_;
    std::unordered_map<uint64_t, size_t> by_ino_;  // the latest file of each inode number
    // Set by continue_after_kill: Existing records name nodes there are.
    bool after_kill_ = false;
};

// Writes `tree` into the existing empty directory `dir`, with plain calls
// outside util/file's seam. `Io` on failure.
Status write_file_tree(const FileTree& tree, const std::string& dir);

}  // namespace vyk
