/*
 * Loops over write(2) and fsync(2) on a caller's descriptor, turning errno into Io and never
 * closing the descriptor.
 */
#include "util/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace vyk {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(EngineError::io_last());
        }
        // Without this check, a write accepting zero bytes would loop forever; it fails with a
        // custom message instead.
        if (n == 0) return fail(err::Io{source::IoError::custom("failed to write whole buffer")});
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail(EngineError::io_last());
    }
    return {};
}

}  // namespace vyk
