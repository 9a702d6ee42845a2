// Replacing a file's whole content atomically.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

// Writes `contents` to a new temporary file in the directory of `path`,
// syncs it, and renames it over `path`, so that readers see either the old
// file or the complete new one. When `path` is a symbolic link, the file
// replaced is the link's final target, in the target's directory; the link
// stays. The temporary file has no name until it is complete (where the file
// system offers unnamed files), so a process killed while writing leaves
// nothing behind. A new file gets mode 0666 before the umask; a replaced one
// keeps its permission bits. On any failure (`Io`) an existing file at
// `path` is left as it was and the temporary file is removed.
//
// When the directory may not be written but the file may, the file is
// rewritten in place instead: truncated and written, so a failure partway
// leaves it truncated.
Status write_file_atomically(const std::string& path, std::string_view contents);

}  // namespace vyk
