#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "util/file.hpp"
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

// The errno of an `Io` error (0 for any other error).
int io_code(const EngineError& error) {
    const auto* io = error.as<err::Io>();
    return io != nullptr ? io->source.code : 0;
}

// Gives the new file the permission bits of the file it replaces, as an
// in-place rewrite would have kept them.
Status keep_mode_of(const File& file, const std::string& path) {
    struct stat existing;
    if (::stat(path.c_str(), &existing) != 0) return {};
    if (::fchmod(file.descriptor(), existing.st_mode & 07777) != 0) return fail(EngineError::io_last());
    return {};
}

Status fill_and_sync(File& file, const std::string& path, std::string_view contents) {
    VYK_TRY(keep_mode_of(file, path));
    VYK_TRY(file.write_all(contents));
    return file.sync();
}

// The new content's file before it takes the target's place: unnamed
// (O_TMPFILE) where the file system allows, so that it vanishes with the
// process until it is complete, else under a temporary name.
struct TempFile {
    File file;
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
    Result<File> unnamed = File::open(directory.empty() ? "." : directory, O_TMPFILE | O_WRONLY);
    if (unnamed) return TempFile{*std::move(unnamed), {}};
    if (io_code(unnamed.error()) == EACCES) return std::nullopt;
    if (!lacks_unnamed_files(io_code(unnamed.error()))) return fail(std::move(unnamed).error());
    for (;;) {
        std::string name = temp_name(directory, target);
        Result<File> named = File::open(name, O_WRONLY | O_CREAT | O_EXCL);
        if (named) return TempFile{*std::move(named), std::move(name)};
        if (io_code(named.error()) == EACCES) return std::nullopt;
        if (io_code(named.error()) != EEXIST) return fail(std::move(named).error());
    }
}

// Gives the complete unnamed file a temporary name, for the rename.
Status link_unnamed(TempFile& temp, const std::string& directory, const std::string& target) {
    const int fd = temp.file.descriptor();
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    for (;;) {
        std::string name = temp_name(directory, target);
        if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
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
    VYK_ASSIGN(File file, File::open(path, O_WRONLY | O_CREAT | O_TRUNC));
    return file.write_all(contents);
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
    VYK_ASSIGN(const std::string target, resolve_links(path));
    const std::string directory = directory_prefix(target);
    VYK_ASSIGN(std::optional<TempFile> opened, open_temp_file(directory, target));
    if (!opened) return write_in_place(target, contents);
    TempFile temp = *std::move(opened);

    Status written = fill_and_sync(temp.file, target, contents);
    if (written && temp.name.empty()) written = link_unnamed(temp, directory, target);
    temp.file = File();
    if (written) written = rename_file(temp.name, target);
    if (!written) {
        // The failure is what the caller needs to hear; a temporary file
        // that cannot be removed is only litter.
        if (!temp.name.empty()) (void)remove_file(temp.name);
        return written;
    }
    // Makes the rename itself durable. It cannot be undone by now, and the
    // new file is complete, so a failure here is not reported.
    (void)sync_directory(directory);
    return {};
}

}  // namespace vyk
