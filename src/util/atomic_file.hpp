// Replacing a file's whole content atomically.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

// Writes `contents` to a new temporary file in the directory of `path`,
// syncs it, and renames it over `path`, so that readers see either the old
// file or the complete new one. A new file gets mode 0666 before the umask;
// a replaced one keeps its permission bits. On any failure (`Io`) an
// existing file at `path` is left as it was and the temporary file is
// removed.
Status write_file_atomically(const std::string& path, std::string_view contents);

}  // namespace vyk
