#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "util/random.hpp"

namespace vyk {

namespace {

// Enough for any chain of links a path may sensibly go through; the kernel
// gives up at the same count.
constexpr int kMaxSymlinkHops = 40;

// The directory part of `path` with its trailing slash ("" for a bare name).
std::string directory_prefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `path` with its last component followed through every symbolic link, so
// that the file written is the link's target, in the target's directory. A
// path that does not exist (or a link to one) names the file to create.
Result<std::string> resolve_links(std::string path) {
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return path;
            return fail(EngineError::io_last());
        }
        if (!S_ISLNK(info.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return fail(EngineError::io_last());
        target.resize(static_cast<size_t>(n));
        path = target.starts_with('/') ? target : directory_prefix(path) + target;
    }
    return fail(EngineError::io(ELOOP));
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

// Closes `fd`, keeping the first error: `written`'s, else close's own.
Status close_after(int fd, Status written) {
    if (::close(fd) != 0 && written) return fail(EngineError::io_last());
    return written;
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

// Makes the rename itself durable. It cannot be undone by now, and the new
// file is complete, so a failure here is not reported.
void sync_directory(const std::string& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The new content's file before it takes the target's place: unnamed
// (O_TMPFILE) where the file system allows, so that it vanishes with the
// process until it is complete, else under a temporary name.
struct TempFile {
    int fd = -1;
    std::string name;  // empty while unnamed
};

bool lacks_unnamed_files(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

// The temporary name beside `target`, shortened so that it stays within the
// name limit.
std::string temp_name(const std::string& directory, const std::string& target) {
    return directory + "." + target.substr(directory.size(), 64) + ".tmp-" + random_name(12);
}

// Opens the temporary file in `directory`; nullopt when the directory may
// not be written.
Result<std::optional<TempFile>> open_temp_file(const std::string& directory, const std::string& target) {
    const int unnamed = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) return TempFile{unnamed, {}};
    if (errno == EACCES) return std::nullopt;
    if (!lacks_unnamed_files(errno)) return fail(EngineError::io_last());
    for (;;) {
        std::string name = temp_name(directory, target);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return TempFile{fd, std::move(name)};
        if (errno == EACCES) return std::nullopt;
        if (errno != EEXIST && errno != EINTR) return fail(EngineError::io_last());
    }
}

// Gives the complete unnamed file a temporary name, for the rename.
Status link_unnamed(TempFile& temp, const std::string& directory, const std::string& target) {
    const std::string proc_path = "/proc/self/fd/" + std::to_string(temp.fd);
    for (;;) {
        std::string name = temp_name(directory, target);
        if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(temp.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            temp.name = std::move(name);
            return {};
        }
        if (errno != EEXIST) return fail(EngineError::io_last());
    }
}

// Rewrites the file where it stands, for a directory that may not be
// written: opened for writing, created with mode 0666 before the umask or
// truncated, and written whole. A failure partway leaves a truncated file.
Status write_in_place(const std::string& path, std::string_view contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(EngineError::io_last());
    return close_after(fd, write_all(fd, contents));
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
    VYK_ASSIGN(const std::string target, resolve_links(path));
    const std::string directory = directory_prefix(target);
    VYK_ASSIGN(std::optional<TempFile> opened, open_temp_file(directory, target));
    if (!opened) return write_in_place(target, contents);
    TempFile temp = *std::move(opened);

    Status written = fill_and_sync(temp.fd, target, contents);
    if (written && temp.name.empty()) written = link_unnamed(temp, directory, target);
    written = close_after(temp.fd, std::move(written));
    if (written && ::rename(temp.name.c_str(), target.c_str()) != 0) written = fail(EngineError::io_last());
    if (!written) {
        if (!temp.name.empty()) ::unlink(temp.name.c_str());
        return written;
    }
    sync_directory(directory);
    return {};
}

}  // namespace vyk
