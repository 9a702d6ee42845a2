// Reading a whole file into memory.
#pragma once

#include <string>

#include "common/error.hpp"

namespace vyk {

// The file's bytes; `Io` when it cannot be opened or read (a directory, say).
Result<std::string> read_file_contents(const std::string& path);

}  // namespace vyk
