// Replacing a file's whole content atomically.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

// Writes `contents` to a new temporary file in the directory of `path`,
// syncs it, puts it in the place of `path` and syncs the directory, so that
// readers see either the old file or the complete new one, and success
// means the new one survives a power loss. When `path` is a symbolic link,
// the file replaced is the link's final target, in the target's directory;
// the link stays. The temporary file has no name until it is complete
// (where the file system offers unnamed files), so a process killed while
// writing leaves nothing behind. A new file gets mode 0666 before the
// umask; a replaced one keeps its permission bits.
//
// On any failure (`Io`) an existing file at `path` is left as it was, or
// put back, and the temporary file is removed: the new file takes the old
// one's place by swapping their names, so that when the directory's sync
// fails the swap is undone. Where that failed sync is followed by a failed
// swap back, the new file stays at `path` and the old one beside it under
// the temporary name; where there was no file, a new one that cannot be
// removed stays. On a file system that cannot swap names the new file is
// renamed over the old one, which a failed sync then cannot bring back. In
// each of these cases the call fails with the new file in place. A save
// that cannot be atomic, in a directory that may not be written, is
// refused.
Status write_file_atomically(const std::string& path, std::string_view contents);

}  // namespace vyk
