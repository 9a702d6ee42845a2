#include "util/file_contents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vyk {

namespace {

// Reads to the end; the size known beforehand only sizes the buffer, so a
// file that grows or shrinks meanwhile is still read whole.
Result<std::string> read_to_end(int fd, size_t size_hint) {
    std::string contents;
    contents.resize(size_hint + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == contents.size()) contents.resize(contents.size() * 2);
        const ssize_t n = ::read(fd, contents.data() + filled, contents.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(EngineError::io_last());
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    contents.resize(filled);
    return contents;
}

}  // namespace

Result<std::string> read_file_contents(const std::string& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; a
    // regular file's reads never block anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(EngineError::io_last());
    struct stat info;
    Result<std::string> contents;
    if (::fstat(fd, &info) != 0)
        contents = fail(EngineError::io_last());
    else if (!S_ISREG(info.st_mode))
        contents = fail(err::Io{source::IoError::custom("not a regular file")});
    else
        contents = read_to_end(fd, static_cast<size_t>(info.st_size));
    ::close(fd);
    return contents;
}

}  // namespace vyk
