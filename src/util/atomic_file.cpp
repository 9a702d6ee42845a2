#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/file.hpp"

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

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
    const std::string directory = directory_prefix(path);
    // Shortened so that the temporary name stays within the name limit.
    const std::string base = path.substr(directory.size(), 64);
    std::string temp_path;
    Result<File> temp = fail(EngineError::io(EEXIST));
    while (!temp) {
        temp_path = directory + "." + base + ".tmp-" + random_suffix();
        temp = File::open(temp_path, O_WRONLY | O_CREAT | O_EXCL);
        const auto* io = temp ? nullptr : temp.error().as<err::Io>();
        if (io != nullptr && io->source.code != EEXIST) return fail(std::move(temp).error());
    }
    Status written = fill_and_sync(*temp, path, contents);
    *temp = File();
    if (written && ::rename(temp_path.c_str(), path.c_str()) != 0) written = fail(EngineError::io_last());
    if (!written) {
        ::unlink(temp_path.c_str());
        return written;
    }
    // Makes the rename itself durable. It cannot be undone by now, and the
    // new file is complete, so a failure here is not reported.
    (void)sync_directory(directory.empty() ? "." : directory);
    return {};
}

}  // namespace vyk
