// Cutting a log back at open without destroying what is cut.
//
// An open that finds a log ending in a torn or lost tail cuts the log back
// to its last whole record, so that later appends are read back. The bytes
// cut go first into a new file beside the log, written under a name of its
// own, "<log>.cut-<n>.partial", and given its final name "<log>.cut-<n>"
// once whole and synced, with the least n from 1 on that names neither
// file yet. Where a name would be longer than a file name may be (NAME_MAX
// bytes), the log's file name in it is shortened from its end (in a final
// name, for a table log, only its ".wal" is), and logs whose names then
// agree take different n. No file the engine reads ends either way, so a
// directory holding such copies opens as before. The copy's final name is
// synced in its directory before the log is truncated and synced. A crash
// therefore leaves the bytes in the log or in the copy under its final
// name; a partial copy only ever holds bytes still in the log, and an open
// removes those it finds (remove_partial_cut_copies). A line on standard
// error then names the log, the byte it was cut at, and how many bytes were
// kept where: after a crash the cut bytes are an append that was never
// acknowledged, but after damage to the disk they may hold what a person
// can still recover. A cut that cannot keep its bytes (a full disk, a
// directory that may not be written) cuts nothing and fails, and its line
// names the log, the byte, the copy it tried and the error.
//
// Cuts in one directory run one at a time (each open holds the lock of its
// database, whose logs alone live there, and a native store opens its
// tables one at a time), so a copy's final name is free when it is given.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "util/file.hpp"

namespace vyk {

// The name of the n-th copy of bytes cut from the log at `log_path`, in the
// log's directory (see above).
std::string cut_copy_path(const std::string& log_path, unsigned n);

// Cuts `log` (the file at `log_path`, `size` bytes long) back to `at`,
// keeping the bytes from `at` on as above. `Io` on failure: a failure
// before the truncation leaves the log as it was and no copy, and says so
// on standard error; one after it leaves the copy.
Status cut_log_keeping_tail(File& log, const std::string& log_path, uint64_t at, uint64_t size);

// Removes the partial copies in `directory` that cuts killed before they
// finished left there. For an open that holds its directory's logs, before
// it cuts any. `Io` when the directory cannot be listed or a copy removed.
Status remove_partial_cut_copies(const std::string& directory);

}  // namespace vyk
