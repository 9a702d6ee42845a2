/*
 * Opens the directory read-only, fsyncs it and closes it before answering, so no descriptor
 * outlives the call.
 */
#include "util/directory_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vyk {

Status sync_directory(const std::string& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(EngineError::io_last());
    const bool synced = ::fsync(fd) == 0;
    // Saved before close(2), which may change errno.
    const int error = errno;
    ::close(fd);
    if (!synced) return fail(EngineError::io(error));
    return {};
}

}  // namespace vyk
