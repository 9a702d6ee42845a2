#include "util/tail_cut.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vyk {

namespace {

constexpr size_t kCopyChunk = 1 << 20;
constexpr std::string_view kCutTag = ".cut-";
constexpr std::string_view kPartialSuffix = ".partial";

// `log_path` with `suffix` appended, the log's file name shortened from its
// end so that the name fits.
std::string with_suffix(const std::string& log_path, const std::string& suffix) {
    const size_t name_start = log_path.rfind('/') + 1;  // 0 without a directory
    const size_t name_end = std::min(log_path.size(), name_start + NAME_MAX - suffix.size());
    return log_path.substr(0, name_end) + suffix;
}

std::string partial_copy_path(const std::string& log_path, unsigned n) {
    return with_suffix(log_path, std::string(kCutTag) + std::to_string(n) + std::string(kPartialSuffix));
}

// Whether `name` is one that partial_copy_path gives.
bool is_partial_copy_name(std::string_view name) {
    if (!name.ends_with(kPartialSuffix)) return false;
    name.remove_suffix(kPartialSuffix.size());
    const size_t digits = name.size() - std::min(name.size(), name.find_last_not_of("0123456789") + 1);
    name.remove_suffix(digits);
    return digits > 0 && name.ends_with(kCutTag);
}

struct Copy {
    File file;
    std::string final_path;  // of the last copy tried
    std::string on_disk;     // the copy's present name; empty before it exists
};

// Creates the partial copy file of the first n whose copy names no file
// yet.
Status create_copy(const std::string& log_path, Copy& copy) {
    for (unsigned n = 1;; ++n) {
        copy.final_path = cut_copy_path(log_path, n);
        if (::access(copy.final_path.c_str(), F_OK) == 0) continue;
        const std::string partial_path = partial_copy_path(log_path, n);
        Result<File> file = File::open(partial_path, O_WRONLY | O_CREAT | O_EXCL);
        if (file) {
            copy.file = *std::move(file);
            copy.on_disk = partial_path;
            return {};
        }
        const auto* io = file.error().as<err::Io>();
        if (io == nullptr || io->source.code != EEXIST) return fail(std::move(file).error());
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

// Keeps the bytes of `log` in [at, size) in `copy`, under its final name
// synced in the log's directory.
Status keep_copy(const File& log, const std::string& log_path, uint64_t at, uint64_t size, Copy& copy) {
    VYK_TRY(create_copy(log_path, copy));
    VYK_TRY(copy_synced(log, at, size, copy.file));
    VYK_TRY(rename_file(copy.on_disk, copy.final_path));
    copy.on_disk = copy.final_path;
    return sync_directory(parent_directory(log_path));
}

}  // namespace

std::string cut_copy_path(const std::string& log_path, unsigned n) {
    return with_suffix(log_path, std::string(kCutTag) + std::to_string(n));
}

Status cut_log_keeping_tail(File& log, const std::string& log_path, uint64_t at, uint64_t size) {
    Copy copy;
    Status kept = keep_copy(log, log_path, at, size, copy);
    if (kept) kept = log.truncate(at);
    if (!kept) {
        // Nothing was cut: the log still holds the bytes, and a copy that
        // cannot be removed is only litter.
        copy.file = File();
        if (!copy.on_disk.empty()) (void)remove_file(copy.on_disk);
        say("vyk: cannot cut " + log_path + " at byte " + std::to_string(at) + " keeping the " +
            std::to_string(size - at) + " bytes to cut in " + copy.final_path + ": " + kept.error().display() +
            "; nothing was cut\n");
        return kept;
    }
    say("vyk: cut " + log_path + " at byte " + std::to_string(at) + "; kept the " + std::to_string(size - at) +
        " bytes cut in " + copy.final_path + "\n");
    return log.sync();
}

Status remove_partial_cut_copies(const std::string& directory) {
    std::vector<std::string> partial;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (is_partial_copy_name(entry->path().filename().string())) partial.push_back(entry->path().string());
    }
    if (error) return fail(EngineError::io(error.value()));
    for (const std::string& path : partial) VYK_TRY(remove_file(path));
    return {};
}

}  // namespace vyk
