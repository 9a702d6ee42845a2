#include "wal/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "util/fd_io.hpp"

namespace vyk {

Result<int> LogFile::open_descriptor(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(EngineError::io_last());
    return fd;
}

LogFile::~LogFile() { ::close(fd_); }

Status LogFile::append(std::string_view first, std::string_view second) {
    std::lock_guard lock(mutex_);
    VYK_TRY(write_all(fd_, first));
    return write_all(fd_, second);
}

Status LogFile::sync() {
    std::lock_guard lock(mutex_);
    return sync_fd(fd_);
}

}  // namespace vyk
