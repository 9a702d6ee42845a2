/*
 * Creates scratch directories under an absolute base, trying random ".tmp" names until mkdir
 * succeeds. reserve_scratch_path removes the directory at once and keeps only its path. TempDir
 * owns the directory and removes it recursively on destruction or move-assignment.
 */
#include "util/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "util/random.hpp"

namespace vyk {

namespace {

constexpr int kMaxAttempts = 65536;
constexpr int kReseedAfterFailures = 3;

EngineError storage_error(const std::string& message, const std::string& path) {
    return err::Storage{message + " at path " + debug_quote(path)};
}

}  // namespace

Result<std::string> scratch_base() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr ? tmpdir : "/tmp";
    // An absolute TMPDIR is used as given. A relative one is joined to the working directory, and
    // an empty one yields the working directory itself.
    if (base.starts_with('/')) return base;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        // errno is saved before any later call can overwrite it.
        const int code = errno;
        return fail(storage_error(source::IoError::from_errno(code).display(), base));
    }
    std::string absolute = cwd;
    std::free(cwd);
    if (!base.empty()) absolute += "/" + base;
    return absolute;
}

namespace {

// Makes a new directory of a fresh candidate name under the scratch base and
// answers its path.
Result<std::string> make_unique_dir() {
    VYK_ASSIGN(const std::string base, scratch_base());
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // Reseeds once, at attempt index 3, after three names in a row were taken.
        if (attempt == kReseedAfterFailures) reseed_random_names();
        const std::string path = base + "/.tmp" + random_name(6);
        if (mkdir(path.c_str(), 0700) == 0) return path;
        const int code = errno;
        // EEXIST and EADDRINUSE mean the name is taken; any other error ends the search.
        if (code != EEXIST && code != EADDRINUSE)
            return fail(storage_error(source::IoError::from_errno(code).display(), path));
    }
    return fail(storage_error("too many temporary files exist", base));
}

}  // namespace

Result<std::string> reserve_scratch_path() {
    VYK_ASSIGN(std::string path, make_unique_dir());
    rmdir(path.c_str());
    return path;
}

Result<TempDir> TempDir::create() {
    VYK_ASSIGN(std::string path, make_unique_dir());
    return TempDir(std::move(path));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        // The source is left with an empty path, so its destructor removes nothing.
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace vyk
