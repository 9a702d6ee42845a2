#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/directory_sync.hpp"

namespace vyk {

namespace {

// The directory part of `path` with its trailing slash ("" for a bare name).
std::string directory_prefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string random_suffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t random[12];
    size_t filled = 0;
    while (filled < sizeof random) {
        const ssize_t n = getrandom(random + filled, sizeof random - filled, 0);
        if (n > 0) filled += static_cast<size_t>(n);
    }
    std::string suffix;
    for (const uint8_t byte : random) suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

Status write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(EngineError::io_last());
        }
        if (n == 0) return fail(err::Io{source::IoError::custom("failed to write whole buffer")});
        contents.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Gives the new file the permission bits of the file it replaces, as an
// in-place rewrite would have kept them.
Status keep_mode_of(int fd, const std::string& path) {
    struct stat existing;
    if (::stat(path.c_str(), &existing) != 0) return {};
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail(EngineError::io_last());
    return {};
}

Status fill_and_sync(int fd, const std::string& path, std::string_view contents) {
    VYK_TRY(keep_mode_of(fd, path));
    VYK_TRY(write_all(fd, contents));
    if (::fsync(fd) != 0) return fail(EngineError::io_last());
    return {};
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
    const std::string directory = directory_prefix(path);
    // Shortened so that the temporary name stays within the name limit.
    const std::string base = path.substr(directory.size(), 64);
    std::string temp_path;
    int fd = -1;
    while (fd < 0) {
        temp_path = directory + "." + base + ".tmp-" + random_suffix();
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) return fail(EngineError::io_last());
    }
    Status written = fill_and_sync(fd, path, contents);
    if (::close(fd) != 0 && written) written = fail(EngineError::io_last());
    if (written && ::rename(temp_path.c_str(), path.c_str()) != 0) written = fail(EngineError::io_last());
    if (!written) {
        ::unlink(temp_path.c_str());
        return written;
    }
    // Makes the rename itself durable. It cannot be undone by now, and the
    // new file is complete, so a failure here is not reported.
    (void)sync_directory(directory);
    return {};
}

}  // namespace vyk
