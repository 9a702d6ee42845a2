// Making a directory's entries durable.
#pragma once

#include <string>

#include "common/error.hpp"

namespace vyk {

// Syncs the directory ("" for the working directory), so that files created
// or renamed in it survive a crash. `Io` when it cannot be opened or synced.
Status sync_directory(const std::string& directory);

}  // namespace vyk
