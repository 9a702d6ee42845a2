// LogFile: an open log file whose appends and syncs are serialised.
//
// The file is opened for reading and appending (O_APPEND), created with mode
// 0666 before the umask when absent. Each append is one piece of bytes (a
// whole frame or a whole line) written in full under the file's mutex, so
// the records of concurrent appenders never interleave; a sync takes the same
// mutex.
//
// Invariant: the file ends with a whole record. The log keeps the offset of
// its end; a write that fails or stops short is cut back to that offset, so
// a reader never meets a partial record followed by whole ones. Should the
// cut itself fail, the log refuses every later append (`Wal`): what follows
// a damaged record could not be read back. The file is closed with the
// LogFile.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "util/file.hpp"

namespace vyk {

class LogFile {
public:
    struct Opened {
        File file;
        uint64_t size = 0;
    };

    // Opens `path` for reading and appending; `Io` when it cannot be opened.
    static Result<Opened> open_file(const std::string& path);

    explicit LogFile(Opened opened) : file_(std::move(opened.file)), end_(opened.size) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes `record` at the end of the file with one write call unless the
    // kernel takes it in parts. `Io` on failure, the file cut back to where
    // the record began.
    Status append(std::string_view record);

    // Replaces the file at `path` (this log's own) by one holding `record`
    // alone, atomically: the content goes to "<path>.tmp", is synced, and is
    // renamed over `path` (the directory synced after); the log then appends
    // to the new file. A crash leaves either the old file or the new one.
    Status replace(const std::string& path, std::string_view record);

    // fsync(2); `Io` on failure.
    Status sync();

    // The offset of the end of the last whole record.
    uint64_t size() const;

private:
    Status append_locked(std::string_view record);

    mutable std::mutex mutex_;
    File file_;
    uint64_t end_;
    bool damaged_ = false;
};

}  // namespace vyk
