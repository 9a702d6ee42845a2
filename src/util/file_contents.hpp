// Reading a whole file into memory.
#pragma once

#include <string>

#include "common/error.hpp"

namespace vyk {

// The bytes of the regular file at `path`; `Io` when it cannot be opened or
// read, or is no regular file (a directory, a device or a FIFO, which could
// block or never end).
Result<std::string> read_file_contents(const std::string& path);

}  // namespace vyk
