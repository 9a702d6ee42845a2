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
    // renamed over `path`, then the directory is synced. A crash leaves
    // either the old file or the new one.
    //
    // A failure before the rename leaves the log as it was, still appended
    // to, and removes the staged file. From the rename on, the log appends
    // to the renamed file through the descriptor it was written with, so no
    // append ever goes to the unlinked old file. Should the directory's sync
    // fail, the rename may not be durable yet: the failure is answered, and
    // every later sync() syncs the directory first until one succeeds, so
    // no append is reported durable while the name may still point to the
    // old file.
    Status replace(const std::string& path, std::string_view record);

    // fsync(2), after the directory sync a replace still owes; `Io` on
    // failure.
    Status sync();

    // The offset of the end of the last whole record.
    uint64_t size() const;

private:
    Status append_locked(std::string_view record);
    // Under mutex_.
    Status sync_owed_directory();

    mutable std::mutex mutex_;
    File file_;
    uint64_t end_;
    bool damaged_ = false;
    // The directory whose sync after a replace failed; empty when none is
    // owed.
    std::string unsynced_directory_;
};

}  // namespace vyk
