// File: an owned file descriptor with the few operations the storage files
// need, each retried when interrupted and failing with `Io`; BufferedReader,
// a sequential reader over one; the directory making, renames, removals and
// directory syncs of the storage files; and the test-only seam that fails
// one of these calls.
//
// Every open (and creation), read, write, fsync, truncation, rename, removal
// and directory making of the engine's files goes through here, so that a
// test can fail the n-th of them and check what survives; and so that a
// test can record every change they make, and the links of unnamed files
// (util/file_journal.hpp), to play what a power loss would leave of them
// (util/power_loss.hpp).
//
// Short reads are errors: a read that ends before the bytes asked for fails
// with the custom `Io` message kUnexpectedEof, so callers can tell a file
// that ends early from a failing device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace vyk {

inline constexpr std::string_view kUnexpectedEof = "unexpected end of file";

// The error of a read that ends before the bytes asked for, and its test.
EngineError unexpected_eof();
bool is_unexpected_eof(const EngineError& error);

class File {
public:
    File() = default;
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // open(2) with `flags` (O_CLOEXEC is added); a created file gets `mode`
    // before the umask.
    static Result<File> open(const std::string& path, int flags, mode_t mode = 0666);

    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Hands the descriptor over, unclosed; the File is then closed.
    int release() { return std::exchange(fd_, -1); }

    Result<uint64_t> size() const;
    // Reads up to `n` bytes at `offset`; answers how many (0 at the end).
    Result<size_t> read_some_at(uint64_t offset, char* out, size_t n) const;
    // Reads exactly `n` bytes at `offset` into `out`.
    Status read_exact_at(uint64_t offset, char* out, size_t n) const;
    Result<std::string> read_at(uint64_t offset, size_t n) const;
    // Writes all of `bytes` at the current position (the end, with O_APPEND).
    Status write_all(std::string_view bytes);
    Status sync();
    Status truncate(uint64_t size);
    // Closes the descriptor, reporting a failed close(2); the File is then
    // closed whatever the answer.
    Status close();

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Reads a file front to back through a buffer of its own, from `offset`.
class BufferedReader {
public:
    BufferedReader(const File& file, uint64_t offset, size_t buffer_size);

    // The offset of the next byte to be read.
    uint64_t position() const { return position_; }
    Status read_exact(char* out, size_t n);
    Result<std::string> read(size_t n);

private:
    const File& file_;
    uint64_t position_;  // of the next byte handed out
    std::string buffer_;
    size_t begin_ = 0;    // unread bytes are buffer_[begin_, end_)
    size_t end_ = 0;
};

// Makes `path` and its missing parents with mode 0777 before the umask, and
// syncs the parent of each directory it makes, so that what it made lasts
// through a power loss; one call of the seam's kind MakeDirectory, however
// many levels it makes (the syncs count as their own kinds).
Status create_directories(const std::string& path);

// fsync of a directory ("" for the working directory), so that names
// created, renamed or removed in it last.
Status sync_directory(const std::string& path);

// unlink(2) of `path`; a path that does not exist is no failure. `Io` on
// any other failure.
Status remove_file(const std::string& path);

// rename(2) of `from` over `to`; `Io` on failure.
Status rename_file(const std::string& from, const std::string& to);

// Swaps the names `a` and `b` of two existing files in one step
// (renameat(2) with RENAME_EXCHANGE); `Io` on failure, with EINVAL where
// the file system cannot. The seam counts it as a Rename.
Status exchange_files(const std::string& a, const std::string& b);

// Gives `file`, opened unnamed (O_TMPFILE), the name `path` (linkat(2));
// `Io` on failure, with EEXIST where the name is taken. Not a call of the
// fault seam.
Status link_file(const File& file, const std::string& path);

// The directory part of `path` ("." for a bare name).
std::string parent_directory(const std::string& path);

// `path` made absolute against the working directory of this moment, so
// that a later chdir of the process does not move what it names; an
// absolute path is answered as it is. `Io` when the working directory
// cannot be read.
Result<std::string> absolute_path(const std::string& path);

// The fault-injection seam, for tests. While armed, the n-th call of one
// kind of file operation (counted from the arming, across all threads)
// fails with the chosen errno without touching the file, once; the seam is
// then disarmed. A failed open creates and opens nothing, a failed read or
// write transfers nothing, a failed fsync syncs nothing, a failed truncation
// leaves the length as it was, a failed rename leaves both names as they
// were, a failed removal leaves the file, a failed create_directories makes
// no directory. Unarmed, each operation pays one relaxed load.
enum class FileOp { Open, Read, Write, Sync, Truncate, Rename, Remove, MakeDirectory };

void inject_file_fault(FileOp op, uint64_t nth, int code);
// True while an injected fault has not fired.
bool file_fault_pending();
void clear_file_fault();

}  // namespace vyk
