// Scratch names under the temporary directory.
//
// `reserve_scratch_path` makes a uniquely named directory under a base
// (TMPDIR, else "/tmp"; a relative or empty base is taken from the working
// directory), named ".tmp" plus six characters from [A-Za-z0-9], with mode
// 0700 so no other user can enter it while it exists. The directory is
// removed again at once with a plain rmdir (never recursively: nothing can
// have been put into it), and only its path is answered. A name that exists
// already is retried, up to 65536 attempts; the generator is reseeded from
// the system's random source after the third failed attempt.
#pragma once

#include <string>
#include <utility>

#include "common/error.hpp"

namespace vyk {

// Fails with `Storage`: the system's message, " at path ", and the quoted
// path concerned.
Result<std::string> reserve_scratch_path();

// The base directory as reserve_scratch_path uses it, made absolute.
Result<std::string> scratch_base();

// A uniquely named directory made the same way that stays until the object
// is destroyed, which removes it with everything in it (a failure to remove
// is ignored). Move-only.
class TempDir {
public:
    static Result<TempDir> create();

    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }

private:
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    void remove();

    std::string path_;
};

}  // namespace vyk
