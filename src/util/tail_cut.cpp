#include "util/tail_cut.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace vyk {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

struct Copy {
    File file;
    std::string path;
};

// Creates the first copy file of the log that does not exist yet.
Result<Copy> create_copy(const std::string& log_path) {
    for (unsigned n = 1;; ++n) {
        std::string path = cut_copy_path(log_path, n);
        Result<File> file = File::open(path, O_WRONLY | O_CREAT | O_EXCL);
        if (file) return Copy{*std::move(file), std::move(path)};
        const auto* io = file.error().as<err::Io>();
        if (io == nullptr || io->source.code != EEXIST) return fail(std::move(file).error());
    }
}

// Copies the bytes of `from` in [at, size) into `to`, synced.
Status copy_synced(const File& from, uint64_t at, uint64_t size, File& to) {
    std::string chunk;
    while (at < size) {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, size - at)));
        VYK_TRY(from.read_exact_at(at, chunk.data(), chunk.size()));
        VYK_TRY(to.write_all(chunk));
        at += chunk.size();
    }
    return to.sync();
}

}  // namespace

std::string cut_copy_path(const std::string& log_path, unsigned n) {
    const std::string suffix = ".cut-" + std::to_string(n);
    const size_t name_start = log_path.rfind('/') + 1;  // 0 without a directory
    const size_t name_end = std::min(log_path.size(), name_start + NAME_MAX - suffix.size());
    return log_path.substr(0, name_end) + suffix;
}

Status cut_log_keeping_tail(File& log, const std::string& log_path, uint64_t at, uint64_t size) {
    VYK_ASSIGN(Copy copy, create_copy(log_path));
    Status kept = copy_synced(log, at, size, copy.file);
    if (kept) kept = sync_directory(parent_directory(log_path));
    if (kept) kept = log.truncate(at);
    if (!kept) {
        // Nothing was cut: the log still holds the bytes, and a copy that
        // cannot be removed is only litter.
        copy.file = File();
        (void)remove_file(copy.path);
        return kept;
    }
    const std::string line = "vyk: cut " + log_path + " at byte " + std::to_string(at) + "; kept the " +
                             std::to_string(size - at) + " bytes cut in " + copy.path + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return log.sync();
}

}  // namespace vyk
