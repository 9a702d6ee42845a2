// File: an owned file descriptor with the few operations the storage files
// need, each retried when interrupted and failing with `Io`; and
// BufferedReader, a sequential reader over one.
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

// Makes `path` and its missing parents with mode 0777 before the umask.
Status create_directories(const std::string& path);

// fsync of a directory ("" for the working directory), so that names
// created, renamed or removed in it last.
Status sync_directory(const std::string& path);

// The directory part of `path` ("." for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace vyk
