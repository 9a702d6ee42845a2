// The file journal: a test-only record of every change that util/file makes
// to the files and directories under one root, from which a test rebuilds
// what the disk held at any moment and what a power loss then could leave
// (util/power_loss.hpp).
//
// A test arms it (start_file_journal) before it opens a database and
// disarms it after. While armed, util/file holds the journal around each
// change it makes (the system call and its record), so that the records
// follow the order in which the changes happened, whatever thread made
// them; a test's own notes (note_in_file_journal) fall into that order
// too. An fsync is recorded and not issued, since the journal decides what
// it made durable. The journal is written with plain writes as the records
// come, so it survives the process being killed.
//
// Unarmed, each call of util/file pays one relaxed load and the journal's
// lock is never taken, so a host that forks meets no lock of it; a child
// forked while the journal is armed must not use util/file.
//
// Files and directories are named by inode, not by path: renames replace
// names, and the engine writes aside and renames over. A directory entry is
// the inode of its directory and a name in it. Only changes on the file
// system of the root are recorded; a change to a file the journal never
// saw (outside the root) is recorded and ignored by the reader.
//
// Format: records back to back, each a u64 length of the bytes that follow
// it, then (integers little-endian)
//   u8  kind (JournalKind),
//   u64 ino, u64 parent, u32 length + bytes of name,
//   u64 other_parent, u32 length + bytes of other_name,
//   u64 offset, u8 directory, u64 length + bytes of bytes;
// every record carries every field, zero or empty where its kind uses none
// (see JournalRecord). The first record is the Root, then one Existing for
// each file and directory under it as it stood at the arming, parents
// before their entries. A reader takes nothing from a record cut short at
// the end (a write the process did not finish).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vyk {

enum class JournalKind : uint8_t {
    Root = 1,        // ino: the root directory
    Existing,        // parent/name -> ino, `directory`; a file's content in `bytes`
    Create,          // parent/name -> ino, a new empty file
    CreateUnnamed,   // ino, a new empty file without a name (O_TMPFILE)
    MakeDirectory,   // parent/name -> ino, a new empty directory
    Write,           // ino: `bytes` written at `offset`
    Truncate,        // ino: cut or extended to `offset` bytes
    Sync,            // ino: fsync of a file or a directory
    Rename,          // parent/name moved to other_parent/other_name, over what was there
    Exchange,        // parent/name and other_parent/other_name swap their inodes
    Remove,          // parent/name unlinked
    Link,            // parent/name -> ino, a further name of an existing file
    Note,            // a test's note, in `bytes`
};

struct JournalRecord {
    JournalKind kind = JournalKind::Note;
    uint64_t ino = 0;
    uint64_t parent = 0;
    std::string name{};
    uint64_t other_parent = 0;
    std::string other_name{};
    uint64_t offset = 0;
    bool directory = false;
    std::string bytes{};
};

// Arms the journal: writes a new journal at `journal_path` (outside `root`)
// describing everything under `root`, then records every change from here
// on. `Io` when the journal cannot be written or the root read; `Storage`
// when a journal is armed already.
Status start_file_journal(const std::string& journal_path, const std::string& root);

// Disarms the journal and closes it; `Io` when any record could not be
// written in full.
Status stop_file_journal();

// Appends a note; nothing while the journal is not armed.
void note_in_file_journal(std::string_view text);

// The records of a journal's bytes, in order.
std::vector<JournalRecord> read_file_journal(std::string_view journal);

// What util/file holds around a change while the journal is armed (empty
// otherwise): the journal's lock, and the recording of the change once made.
// Each recorder is called after its system call succeeded.
class FileJournalHold {
public:
    FileJournalHold() = default;
    explicit FileJournalHold(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}

    explicit operator bool() const { return lock_.owns_lock(); }

    // Whether an entry named `path` exists, asked before an open that may
    // create it.
    static bool exists(const std::string& path);
    void opened(const std::string& path, int flags, int fd, bool existed) const;
    // `bytes` were just written through `fd`, ending at its position.
    void wrote(int fd, std::string_view bytes) const;
    void truncated(int fd, uint64_t size) const;
    void synced(int fd) const;
    void made_directory(const std::string& path) const;
    void renamed(const std::string& from, const std::string& to) const;
    void exchanged(const std::string& a, const std::string& b) const;
    void removed(const std::string& path) const;
    void linked(int fd, const std::string& path) const;

private:
    std::unique_lock<std::mutex> lock_;
};

FileJournalHold hold_file_journal();

}  // namespace vyk
