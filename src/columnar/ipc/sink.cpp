#include "columnar/ipc/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vyk::columnar::ipc {

namespace {

Result<int> open_for_writing(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0) return fail(EngineError::io_last());
    return fd;
}

}  // namespace

Result<FileSink> FileSink::create(const std::string& path) {
    VYK_ASSIGN(int fd, open_for_writing(path, O_TRUNC));
    return FileSink(fd);
}

Result<FileSink> FileSink::create_new(const std::string& path) {
    VYK_ASSIGN(int fd, open_for_writing(path, O_EXCL));
    return FileSink(fd);
}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

Status FileSink::write(std::string_view bytes) {
    if (fd_ < 0) return fail(EngineError::io(EBADF));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(EngineError::io_last());
        }
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

Status FileSink::sync() {
    if (fd_ < 0) return fail(EngineError::io(EBADF));
    if (::fsync(fd_) != 0) return fail(EngineError::io_last());
    return {};
}

Status FileSink::close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(EngineError::io_last());
    return {};
}

}  // namespace vyk::columnar::ipc
