#include "util/tail_cut.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace vyk {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

// Creates the first copy file of the log that does not exist yet; `path`
// names the last one tried.
Result<File> create_copy(const std::string& log_path, std::string& path) {
    for (unsigned n = 1;; ++n) {
        path = cut_copy_path(log_path, n);
        Result<File> file = File::open(path, O_WRONLY | O_CREAT | O_EXCL);
        if (file) return file;
        const auto* io = file.error().as<err::Io>();
        if (io == nullptr || io->source.code != EEXIST) return file;
    }
}

void say(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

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
    std::string copy_path;
    Result<File> copy = create_copy(log_path, copy_path);
    Status kept = copy ? copy_synced(log, at, size, *copy) : Status(fail(std::move(copy).error()));
    if (kept) kept = sync_directory(parent_directory(log_path));
    if (kept) kept = log.truncate(at);
    if (!kept) {
        // Nothing was cut: the log still holds the bytes, and a copy that
        // cannot be removed is only litter.
        if (copy) {
            *copy = File();
            (void)remove_file(copy_path);
        }
        say("vyk: cannot cut " + log_path + " at byte " + std::to_string(at) + " keeping the " +
            std::to_string(size - at) + " bytes to cut in " + copy_path + ": " + kept.error().display() +
            "; nothing was cut\n");
        return kept;
    }
    say("vyk: cut " + log_path + " at byte " + std::to_string(at) + "; kept the " + std::to_string(size - at) +
        " bytes cut in " + copy_path + "\n");
    return log.sync();
}

}  // namespace vyk
