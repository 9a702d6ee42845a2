/*
 * Wraps the POSIX calls behind the storage files. Each call of a FileOp kind first asks the
 * process-wide fault seam whether it should fail, before any EINTR retry, so an interrupted and
 * retried call still counts once. Calls that change files hold the file journal and report to it
 * only what succeeded. File owns one descriptor and hands it between objects by move.
 * BufferedReader draws on a File's positional reads. Failures become Io errors carrying errno, or
 * a custom message for a short transfer.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/file_journal.hpp"

namespace vyk {

namespace {

// The one armed fault: `armed` is set last when arming and cleared when it
// fires, so the common unarmed path reads nothing else.
struct FileFault {
    // Read first by every seam check; true only between an arming and its firing or clearing.
    std::atomic<bool> armed{false};
    std::atomic<FileOp> op{FileOp::Write};
    // Calls of `op` still to go; the call that takes it from 1 to 0 is the one that fails.
    std::atomic<uint64_t> remaining{0};
    std::atomic<int> code{0};
};

FileFault& file_fault() {
    static FileFault fault;
    return fault;
}

// The errno that the injected fault gives this call of `op`, or 0.
int injected_fault(FileOp op) {
    FileFault& fault = file_fault();
    if (!fault.armed.load(std::memory_order_relaxed)) return 0;
    if (fault.op.load(std::memory_order_acquire) != op) return 0;
    // Decremented by compare-exchange so that concurrent callers each take a distinct count, and
    // `left` ends as the value before this caller's decrement, or 0. With nth = 3 the matching
    // calls see 3, 2 and 1, and only the third fires, so the fault fires once even under races.
    uint64_t left = fault.remaining.load();
    while (left > 0 && !fault.remaining.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1) return 0;
    fault.armed.store(false);
    return fault.code.load();
}

}  // namespace

void inject_file_fault(FileOp op, uint64_t nth, int code) {
    FileFault& fault = file_fault();
    // Disarms first so that a concurrent call cannot fire while the fields are half written.
    // Arming is stored last, and nth = 0 leaves the seam disarmed.
    fault.armed.store(false);
    fault.op.store(op);
    fault.code.store(code);
    fault.remaining.store(nth);
    fault.armed.store(nth > 0);
}

bool file_fault_pending() { return file_fault().armed.load(); }

void clear_file_fault() { file_fault().armed.store(false); }

EngineError unexpected_eof() { return err::Io{source::IoError::custom(std::string(kUnexpectedEof))}; }

// Matches only a custom Io with code 0 whose message is exactly kUnexpectedEof; an Io carrying an
// errno never does.
bool is_unexpected_eof(const EngineError& error) {
    const auto* io = error.as<err::Io>();
    return io != nullptr && io->source.code == 0 && io->source.message == kUnexpectedEof;
}

File& File::operator=(File&& other) noexcept {
    // The guard keeps a self-move from closing the descriptor it would then keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open(const std::string& path, int flags, mode_t mode) {
    if (const int code = injected_fault(FileOp::Open)) return fail(EngineError::io(code));
    const FileJournalHold journal = hold_file_journal();
    // Asked before the open, since an open with O_CREAT makes the path exist; this lets the
    // journal learn whether this open created the file.
    const bool existed = journal && FileJournalHold::exists(path);
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (journal) journal.opened(path, flags, fd, existed);
            return File(fd);
        }
        // Any errno but EINTR fails. O_CLOEXEC is always added, so the descriptor is not passed on
        // to an exec'd program.
        if (errno != EINTR) return fail(EngineError::io_last());
    }
}

Result<uint64_t> File::size() const {
    struct stat info;
    if (::fstat(fd_, &info) != 0) return fail(EngineError::io_last());
    return static_cast<uint64_t>(info.st_size);
}

Result<size_t> File::read_some_at(uint64_t offset, char* out, size_t n) const {
    if (const int code = injected_fault(FileOp::Read)) return fail(EngineError::io(code));
    for (;;) {
        // pread leaves the descriptor's position alone, so these reads do not move where write_all
        // writes.
        const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
        // 0 at the end of the file is passed through; read_exact_at turns it into unexpected_eof.
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return fail(EngineError::io_last());
    }
}

// A pass may return fewer bytes than asked: reading 100 bytes as 60 then 40 advances offset and
// out by 60 in between. Each pass goes through read_some_at, so each counts as its own Read for
// the seam.
Status File::read_exact_at(uint64_t offset, char* out, size_t n) const {
    while (n > 0) {
        VYK_ASSIGN(const size_t got, read_some_at(offset, out, n));
        if (got == 0) return fail(unexpected_eof());
        out += got;
        offset += got;
        n -= got;
    }
    return {};
}

Result<std::string> File::read_at(uint64_t offset, size_t n) const {
    std::string bytes(n, '\0');
    VYK_TRY(read_exact_at(offset, bytes.data(), n));
    return bytes;
}

Status File::write_all(std::string_view bytes) {
    // Checked once before the loop, so a write split into several short writes counts as one
    // Write.
    if (const int code = injected_fault(FileOp::Write)) return fail(EngineError::io(code));
    while (!bytes.empty()) {
        // Held for each chunk. The journal is told only the bytes this write(2) accepted, in the
        // order written.
        const FileJournalHold journal = hold_file_journal();
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(EngineError::io_last());
        }
        if (n == 0) return fail(err::Io{source::IoError::custom("failed to write whole buffer")});
        if (journal) journal.wrote(fd_, bytes.substr(0, static_cast<size_t>(n)));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status File::sync() {
    if (const int code = injected_fault(FileOp::Sync)) return fail(EngineError::io(code));
    // Journaled, a sync is recorded and not issued: what it made durable is
    // the journal's to play, and the disk's syncs would only cost time.
    if (const FileJournalHold journal = hold_file_journal()) {
        journal.synced(fd_);
        return {};
    }
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) return fail(EngineError::io_last());
    }
    return {};
}

Status File::truncate(uint64_t size) {
    if (const int code = injected_fault(FileOp::Truncate)) return fail(EngineError::io(code));
    const FileJournalHold journal = hold_file_journal();
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return fail(EngineError::io_last());
    }
    // The new length is recorded only after ftruncate succeeds.
    if (journal) journal.truncated(fd_, size);
    return {};
}

Status File::close() {
    // The descriptor is taken first, so the File is closed even when close(2) reports an error,
    // and no second close follows.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(EngineError::io_last());
    return {};
}

// `file` is kept by reference and must outlive the reader; the buffer is allocated at full size
// once.
BufferedReader::BufferedReader(const File& file, uint64_t offset, size_t buffer_size)
    : file_(file), position_(offset), buffer_(buffer_size, '\0') {}

Status BufferedReader::read_exact(char* out, size_t n) {
    while (n > 0) {
        // Only an empty buffer is refilled or bypassed, so buffered bytes are handed out first and
        // file order is kept.
        if (begin_ == end_) {
            // A read at least as large as the buffer skips it.
            if (n >= buffer_.size()) {
                VYK_TRY(file_.read_exact_at(position_, out, n));
                position_ += n;
                return {};
            }
            // With a 4096-byte buffer, a 10000-byte request on an empty buffer is one
            // read_exact_at. A 100-byte request fills the buffer with up to 4096 bytes and copies
            // 100 of them.
            VYK_ASSIGN(const size_t got, file_.read_some_at(position_, buffer_.data(), buffer_.size()));
            // A short fill is kept as it is; only a read of zero bytes is the end of the file.
            if (got == 0) return fail(unexpected_eof());
            begin_ = 0;
            end_ = got;
        }
        const size_t take = std::min(n, end_ - begin_);
        std::memcpy(out, buffer_.data() + begin_, take);
        begin_ += take;
        position_ += take;
        out += take;
        n -= take;
    }
    return {};
}

Result<std::string> BufferedReader::read(size_t n) {
    std::string bytes(n, '\0');
    VYK_TRY(read_exact(bytes.data(), n));
    return bytes;
}

Status remove_file(const std::string& path) {
    if (const int code = injected_fault(FileOp::Remove)) return fail(EngineError::io(code));
    const FileJournalHold journal = hold_file_journal();
    if (::unlink(path.c_str()) != 0) {
        // ENOENT counts as success, and then the journal is not told, since nothing was removed.
        if (errno != ENOENT) return fail(EngineError::io_last());
    } else if (journal) {
        journal.removed(path);
    }
    return {};
}

Status create_directories(const std::string& path) {
    if (path.empty()) return {};
    if (const int code = injected_fault(FileOp::MakeDirectory)) return fail(EngineError::io(code));
    std::vector<std::string> made;
    {
        const FileJournalHold journal = hold_file_journal();
        // The search starts at 1 so that an absolute path never yields an empty prefix. For "/a/b"
        // the prefixes are "/a" then "/a/b"; for "a/b" they are "a" then "a/b". The npos substr is
        // the whole path.
        for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            std::string prefix = path.substr(0, slash);
            if (::mkdir(prefix.c_str(), 0777) != 0) {
                // EEXIST also covers an existing file that is not a directory, which the stat
                // below catches.
                if (errno != EEXIST) return fail(EngineError::io_last());
            } else {
                if (journal) journal.made_directory(prefix);
                made.push_back(std::move(prefix));
            }
            if (slash == std::string::npos) break;
        }
    }
    // Checks that the final path, whether made now or already there, is a directory.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return fail(EngineError::io_last());
    if (!S_ISDIR(info.st_mode)) return fail(EngineError::io(ENOTDIR));
    // Each directory made lasts only once the entry naming it does.
    for (const std::string& directory : made) VYK_TRY(sync_directory(parent_directory(directory)));
    return {};
}

Status sync_directory(const std::string& path) {
    // Goes through File::open and File::sync, so the seam counts an Open and a Sync, and under the
    // journal the sync is only recorded.
    VYK_ASSIGN(File directory, File::open(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY));
    return directory.sync();
}

Status rename_file(const std::string& from, const std::string& to) {
    if (const int code = injected_fault(FileOp::Rename)) return fail(EngineError::io(code));
    const FileJournalHold journal = hold_file_journal();
    // std::rename replaces an existing `to`; the journal hears of the rename only once it has
    // succeeded.
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(EngineError::io_last());
    if (journal) journal.renamed(from, to);
    return {};
}

Status exchange_files(const std::string& a, const std::string& b) {
    if (const int code = injected_fault(FileOp::Rename)) return fail(EngineError::io(code));
    const FileJournalHold journal = hold_file_journal();
    // Both names are resolved against the working directory (AT_FDCWD).
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return fail(EngineError::io_last());
    if (journal) journal.exchanged(a, b);
    return {};
}

Status link_file(const File& file, const std::string& path) {
    const FileJournalHold journal = hold_file_journal();
    const int fd = file.descriptor();
    // Through /proc, which needs no privilege; AT_EMPTY_PATH where /proc is
    // not mounted.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    // The second linkat runs only when the first fails, and the error reported is the errno of
    // that second attempt.
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0)
        return fail(EngineError::io_last());
    if (journal) journal.linked(fd, path);
    return {};
}

Result<std::string> absolute_path(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::string directory(256, '\0');
    // The buffer starts at 256 bytes and doubles while getcwd answers ERANGE: a 300-byte directory
    // name takes 256 bytes, then 512.
    while (::getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) return fail(EngineError::io_last());
        directory.resize(directory.size() * 2);
    }
    // Trims the buffer to the name getcwd wrote, dropping the trailing NULs.
    directory.resize(std::strlen(directory.c_str()));
    if (path.empty()) return directory;
    // Avoids a doubled slash when the working directory is the root, giving "/x" rather than
    // "//x".
    if (!directory.ends_with('/')) directory += '/';
    return directory + path;
}

// Cuts at the last slash: "a/b/c" gives "a/b", "/a" gives "/", "a" gives ".", and "a/" gives "a".
std::string parent_directory(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace vyk
