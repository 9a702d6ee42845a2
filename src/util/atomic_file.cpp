#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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

// Opens the temporary file in `directory`.
Result<TempFile> open_temp_file(const std::string& directory, const std::string& target) {
    Result<File> unnamed = File::open(directory.empty() ? "." : directory, O_TMPFILE | O_WRONLY);
    if (unnamed) return TempFile{*std::move(unnamed), {}};
    if (!lacks_unnamed_files(io_code(unnamed.error()))) return fail(std::move(unnamed).error());
    for (;;) {
        std::string name = temp_name(directory, target);
        Result<File> named = File::open(name, O_WRONLY | O_CREAT | O_EXCL);
        if (named) return TempFile{*std::move(named), std::move(name)};
        if (io_code(named.error()) != EEXIST) return fail(std::move(named).error());
    }
}

// Gives the complete unnamed file a temporary name, for the rename.
Status link_unnamed(TempFile& temp, const std::string& directory, const std::string& target) {
    for (;;) {
        std::string name = temp_name(directory, target);
        Status linked = link_file(temp.file, name);
        if (linked) {
            temp.name = std::move(name);
            return {};
        }
        if (io_code(linked.error()) != EEXIST) return linked;
    }
}

// How the temporary file took the target's place: by swapping names with
// the old file (which then bears the temporary name), by a rename where no
// file was, or by a rename over the old file on a file system that cannot
// swap.
enum class Placed { Swapped, Created, RenamedOver };

Result<Placed> take_place(const std::string& temp, const std::string& target) {
    // A swap would put the file in a directory's place, where a rename
    // fails.
    struct stat existing;
    if (::lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return fail(EngineError::io(EISDIR));
    Status swapped = exchange_files(temp, target);
    if (swapped) return Placed::Swapped;
    const int code = io_code(swapped.error());
    const bool no_target = code == ENOENT;
    if (!no_target && code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return fail(std::move(swapped).error());
    VYK_TRY(rename_file(temp, target));
    return no_target ? Placed::Created : Placed::RenamedOver;
}

// Writes the content into the temporary file, syncs it and puts it in the
// target's place.
Result<Placed> fill_and_place(TempFile& temp, const std::string& directory, const std::string& target,
                              std::string_view contents) {
    VYK_TRY(fill_and_sync(temp.file, target, contents));
    if (temp.name.empty()) VYK_TRY(link_unnamed(temp, directory, target));
    temp.file = File();
    return take_place(temp.name, target);
}

// Undoes the placement after the directory's sync failed, where it can: the
// old file goes back to `target`, or the new one goes where there was none.
// A rename over the old file cannot be undone.
void take_back(Placed placed, const std::string& temp, const std::string& target) {
    switch (placed) {
        case Placed::Swapped:
            // Should the swap back fail, `temp` holds the old file and stays.
            if (exchange_files(temp, target)) (void)remove_file(temp);
            return;
        case Placed::Created: (void)remove_file(target); return;
        case Placed::RenamedOver: return;
    }
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
    VYK_ASSIGN(const std::string target, resolve_links(path));
    const std::string directory = directory_prefix(target);
    VYK_ASSIGN(TempFile temp, open_temp_file(directory, target));

    Result<Placed> placed = fill_and_place(temp, directory, target, contents);
    if (!placed) {
        // The failure is what the caller needs to hear; a temporary file
        // that cannot be removed is only litter.
        if (!temp.name.empty()) (void)remove_file(temp.name);
        return fail(std::move(placed).error());
    }
    // Until the directory is synced the new name may not survive a power
    // loss: a save that fails here is undone.
    if (Status synced = sync_directory(directory); !synced) {
        take_back(*placed, temp.name, target);
        return synced;
    }
    // The old file, swapped out; a crash before the directory's next sync
    // may leave it under the temporary name, as litter.
    if (*placed == Placed::Swapped) (void)remove_file(temp.name);
    return {};
}

}  // namespace vyk
