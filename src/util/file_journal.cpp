/*
 * Records each change made under one root, while armed, as a binary record appended to a journal
 * file, and parses such a journal back into records. start_file_journal opens the journal, stores
 * the root's device, writes the Root and Existing records under the mutex and only then sets
 * `armed`. hold_file_journal takes the mutex only while armed; the FileJournalHold recorders turn
 * a finished system call into a record keyed by inode, or by parent inode and name, and append it
 * while that lock is held. A write that fails sets `failed`, which stop_file_journal reports on
 * disarming. read_file_journal stops at the first record cut short.
 */
#include "util/file_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "util/file.hpp"
#include "util/little_endian.hpp"

namespace vyk {

namespace {

// The armed journal. `armed` is set last when arming and cleared first when
// disarming, so the unarmed path of util/file reads nothing else; the rest
// is guarded by `mutex`.
struct Journal {
    std::atomic<bool> armed{false};
    std::mutex mutex;
    // The journal's descriptor, -1 while unarmed; it is opened with O_APPEND, so every write lands
    // at its end.
    int fd = -1;
    // The root's st_dev; inode numbers only mean something within one file system, so entries and
    // descriptors on another device are not recorded.
    dev_t device = 0;
    bool failed = false;  // a record was not written in full
};

// A function-local static is built on first use, and that first construction is thread-safe.
Journal& journal() {
    static Journal instance;
    return instance;
}

// The inode and device of what `path` names, or of an open descriptor.
std::optional<struct stat> status_of(const std::string& path) {
    struct stat info;
    // lstat does not follow a final symlink, so a symlink reports its own inode and mode;
    // describe_root then skips it as neither a directory nor a regular file.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

std::optional<struct stat> status_of(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return info;
}

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is returned; "a/b"
// gives "b".
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void append_string(std::string& out, std::string_view text) {
    // A u32 length, then the bytes; this matches the reader's text<uint32_t>.
    append_le<uint32_t>(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// The record up to its bytes field, which the caller writes after it.
std::string encode_head(const JournalRecord& record) {
    std::string body;
    body += static_cast<char>(record.kind);
    append_le<uint64_t>(body, record.ino);
    append_le<uint64_t>(body, record.parent);
    append_string(body, record.name);
    append_le<uint64_t>(body, record.other_parent);
    append_string(body, record.other_name);
    append_le<uint64_t>(body, record.offset);
    body += static_cast<char>(record.directory ? 1 : 0);
    // Only the payload's length goes into the head; append_record writes the payload straight from
    // the record, so it is never copied into `body`.
    append_le<uint64_t>(body, record.bytes.size());
    std::string out;
    // The leading length counts everything after itself: the fixed fields take 50 bytes, so a Note
    // with 5 bytes of text gets length 55 and takes 63 bytes on disk.
    append_le<uint64_t>(out, body.size() + record.bytes.size());
    return out + body;
}

// Under the journal's mutex.
void append_record(Journal& j, const JournalRecord& record) {
    const std::string head = encode_head(record);
    std::string_view rest = head;
    std::string_view payload = record.bytes;
    // The head, then the payload; write may accept fewer bytes than asked, so each part is written
    // until its view is empty.
    for (std::string_view* part : {&rest, &payload}) {
        while (!part->empty()) {
            const ssize_t n = ::write(j.fd, part->data(), part->size());
            if (n < 0 && errno == EINTR) continue;
            // Any other error, or a write of zero bytes, drops the rest of the record and sets
            // `failed`, so stop_file_journal reports the loss.
            if (n <= 0) {
                j.failed = true;
                return;
            }
            part->remove_prefix(static_cast<size_t>(n));
        }
    }
}

// Fills `record`'s parent and name from `path`; false when the entry lies
// on another file system than the root's.
bool name_entry(const Journal& j, const std::string& path, uint64_t& parent, std::string& name) {
    // The entry's directory is checked rather than the entry, so an entry that no longer exists
    // (as after a remove) can still be named.
    const std::optional<struct stat> directory = status_of(parent_directory(path));
    if (!directory || directory->st_dev != j.device) return false;
    parent = directory->st_ino;
    name = base_name(path);
    return true;
}

// The inode of `fd`, when it lies on the root's file system.
std::optional<uint64_t> inode_of(const Journal& j, int fd) {
    // fstat on the descriptor finds the inode whatever the file is now named.
    const std::optional<struct stat> info = status_of(fd);
    if (!info || info->st_dev != j.device) return std::nullopt;
    return info->st_ino;
}

// Records a change keyed by the inode behind `fd`; nothing is recorded when fstat fails or the
// file lies on another device.
void record_on_inode(JournalKind kind, int fd, uint64_t offset = 0, std::string bytes = {}) {
    Journal& j = journal();
    const std::optional<uint64_t> ino = inode_of(j, fd);
    if (!ino) return;
    JournalRecord record{.kind = kind, .ino = *ino, .offset = offset, .bytes = std::move(bytes)};
    append_record(j, record);
}

// Record `ino` is 0 for Remove, whose entry has no inode left to name.
void record_entry(JournalKind kind, const std::string& path, uint64_t ino) {
    Journal& j = journal();
    JournalRecord record{.kind = kind, .ino = ino};
    if (name_entry(j, path, record.parent, record.name)) append_record(j, record);
}

// Both entries must be on the root's device, or nothing at all is recorded.
void record_two_entries(JournalKind kind, const std::string& from, const std::string& to) {
    Journal& j = journal();
    JournalRecord record{.kind = kind};
    if (name_entry(j, from, record.parent, record.name) &&
        name_entry(j, to, record.other_parent, record.other_name))
        append_record(j, record);
}

Result<std::string> contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(EngineError::io(EIO));
    return bytes;
}

// The Root record and an Existing record for everything under it.
Status describe_root(Journal& j, const std::string& root) {
    // The root itself goes through lstat, so a root given as a symlink fails with ENOTDIR.
    const std::optional<struct stat> top = status_of(root);
    if (!top || !S_ISDIR(top->st_mode)) return fail(EngineError::io(ENOTDIR));
    // The device is set before any record, since name_entry compares against it.
    j.device = top->st_dev;
    append_record(j, {.kind = JournalKind::Root, .ino = top->st_ino});
    std::error_code error;
    // The iterator yields a directory before its contents, which gives the parents-before-entries
    // order; an error ends the walk and is returned after the loop.
    for (std::filesystem::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string path = entry->path().string();
        const std::optional<struct stat> info = status_of(path);
        if (!info || !(S_ISDIR(info->st_mode) || S_ISREG(info->st_mode))) continue;
        JournalRecord record{.kind = JournalKind::Existing, .ino = info->st_ino, .directory = S_ISDIR(info->st_mode)};
        if (!name_entry(j, path, record.parent, record.name)) continue;
        if (!record.directory) {
            // A file whose contents cannot be read fails the whole arming.
            VYK_ASSIGN(record.bytes, contents_of(entry->path()));
        }
        append_record(j, record);
    }
    if (error) return fail(EngineError::io(error.value()));
    return {};
}

// Reads a record's fields in order; each read fails once the record runs
// short.
class FieldReader {
public:
    explicit FieldReader(std::string_view in) : in_(in) {}

    template <class T>
    bool number(T& out) {
        // Checks that enough bytes remain before load_le reads them.
        if (in_.size() < sizeof(T)) return false;
        out = load_le<T>(in_);
        in_.remove_prefix(sizeof(T));
        return true;
    }
    template <class Length>
    bool text(std::string& out) {
        Length length = 0;
        // A length prefix of type `Length`, then that many bytes; `bytes` uses a u64 prefix, and
        // names use u32.
        if (!number(length) || in_.size() < length) return false;
        out.assign(in_.substr(0, length));
        in_.remove_prefix(length);
        return true;
    }

private:
    std::string_view in_;
};

bool read_record(std::string_view body, JournalRecord& record) {
    FieldReader in(body);
    uint8_t kind = 0;
    uint8_t directory = 0;
    // The fields are read in exactly the order encode_head writes them; the first one that runs
    // short fails the record.
    if (!in.number(kind) || !in.number(record.ino) || !in.number(record.parent) || !in.text<uint32_t>(record.name) ||
        !in.number(record.other_parent) || !in.text<uint32_t>(record.other_name) || !in.number(record.offset) ||
        !in.number(directory) || !in.text<uint64_t>(record.bytes))
        return false;
    record.kind = static_cast<JournalKind>(kind);
    record.directory = directory != 0;
    return true;
}

}  // namespace

Status start_file_journal(const std::string& journal_path, const std::string& root) {
    Journal& j = journal();
    std::lock_guard hold(j.mutex);
    // Checked under the mutex, so two concurrent arms cannot both pass.
    if (j.armed.load()) return fail(err::Storage{"a file journal is armed already"});
    // O_TRUNC discards any earlier journal at this path, and O_CLOEXEC keeps the descriptor out of
    // executed children.
    const int fd = ::open(journal_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return fail(EngineError::io_last());
    j.fd = fd;
    // Clears a loss left over from an earlier arming.
    j.failed = false;
    if (Status described = describe_root(j, root); !described) {
        ::close(std::exchange(j.fd, -1));
        return described;
    }
    // Set only after the Root and Existing records, so no recorder can append before them.
    j.armed.store(true);
    return {};
}

Status stop_file_journal() {
    Journal& j = journal();
    std::lock_guard hold(j.mutex);
    // Stopping while unarmed, or twice, succeeds and does nothing.
    if (!j.armed.exchange(false)) return {};
    const bool whole = !j.failed && ::close(std::exchange(j.fd, -1)) == 0;
    if (!whole) return fail(err::Io{source::IoError::custom("the file journal lost records")});
    return {};
}

void note_in_file_journal(std::string_view text) {
    // Taking the hold places the note in order among the changes; when unarmed the hold is empty
    // and nothing is written.
    const FileJournalHold held = hold_file_journal();
    if (held) append_record(journal(), {.kind = JournalKind::Note, .bytes = std::string(text)});
}

std::vector<JournalRecord> read_file_journal(std::string_view journal_bytes) {
    std::vector<JournalRecord> records;
    // Fewer than 8 bytes left cannot hold a length, so the loop ends.
    for (std::string_view rest = journal_bytes; rest.size() >= sizeof(uint64_t);) {
        const uint64_t length = load_le<uint64_t>(rest);
        rest.remove_prefix(sizeof(uint64_t));
        JournalRecord record;
        // A record longer than what remains, or one whose fields run short, ends the reading; the
        // records before it are returned.
        if (rest.size() < length || !read_record(rest.substr(0, length), record)) break;
        records.push_back(std::move(record));
        rest.remove_prefix(length);
    }
    return records;
}

FileJournalHold hold_file_journal() {
    Journal& j = journal();
    // The relaxed fast path: while unarmed, no lock is taken.
    if (!j.armed.load(std::memory_order_relaxed)) return {};
    std::unique_lock lock(j.mutex);
    // Checked again under the lock, since a stop may have disarmed the journal between the load
    // and the lock.
    if (!j.armed.load()) return {};
    return FileJournalHold(std::move(lock));
}

// Static and lock-free; since it uses lstat, a dangling symlink counts as existing.
bool FileJournalHold::exists(const std::string& path) { return status_of(path).has_value(); }

void FileJournalHold::opened(const std::string& path, int flags, int fd, bool existed) const {
    // On Linux, O_TMPFILE includes the O_DIRECTORY bit, so the whole mask must match; a plain
    // O_DIRECTORY open must not count.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        record_on_inode(JournalKind::CreateUnnamed, fd);
    } else if (!existed && (flags & O_CREAT) != 0) {
        if (const std::optional<uint64_t> ino = inode_of(journal(), fd)) record_entry(JournalKind::Create, path, *ino);
    } else if ((flags & O_TRUNC) != 0) {
        record_on_inode(JournalKind::Truncate, fd, 0);
    }
}

void FileJournalHold::wrote(int fd, std::string_view bytes) const {
    // The position after the write is its end: 10 bytes leaving the position at 110 are recorded
    // at offset 100. After an O_APPEND write, the position is the file's end, so this still holds.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) {
        journal().failed = true;
        return;
    }
    record_on_inode(JournalKind::Write, fd, static_cast<uint64_t>(end) - bytes.size(), std::string(bytes));
}

void FileJournalHold::truncated(int fd, uint64_t size) const { record_on_inode(JournalKind::Truncate, fd, size); }

void FileJournalHold::synced(int fd) const { record_on_inode(JournalKind::Sync, fd); }

void FileJournalHold::made_directory(const std::string& path) const {
    // The inode is read with lstat after the mkdir succeeded; nothing is recorded if that fails.
    if (const std::optional<struct stat> info = status_of(path))
        record_entry(JournalKind::MakeDirectory, path, info->st_ino);
}

void FileJournalHold::renamed(const std::string& from, const std::string& to) const {
    record_two_entries(JournalKind::Rename, from, to);
}

void FileJournalHold::exchanged(const std::string& a, const std::string& b) const {
    record_two_entries(JournalKind::Exchange, a, b);
}

void FileJournalHold::removed(const std::string& path) const { record_entry(JournalKind::Remove, path, 0); }

void FileJournalHold::linked(int fd, const std::string& path) const {
    if (const std::optional<uint64_t> ino = inode_of(journal(), fd)) record_entry(JournalKind::Link, path, *ino);
}

}  // namespace vyk
