// LogFile: an open log file whose appends and syncs are serialised.
//
// The file is opened for reading and appending (O_APPEND), created with mode
// 0666 before the umask when absent. An append writes its pieces one after
// another, each in full, under the file's mutex, so the records of
// concurrent appenders never interleave; a sync takes the same mutex. After
// a failed write the bytes already written stay in the file. The file is
// closed with the LogFile.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "util/file.hpp"

namespace vyk {

class LogFile {
public:
    // Opens `path` for reading and appending; `Io` when it cannot be opened.
    static Result<File> open_file(const std::string& path);

    explicit LogFile(File file) : file_(std::move(file)) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes `first` and then `second` at the end of the file: exactly two
    // write calls unless one is short or interrupted. `Io` on failure.
    Status append(std::string_view first, std::string_view second);

    // fsync(2); `Io` on failure.
    Status sync();

private:
    std::mutex mutex_;
    File file_;
};

}  // namespace vyk
