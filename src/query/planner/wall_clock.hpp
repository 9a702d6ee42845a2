// The wall clock of NOW(), CURRENT_DATE and CURRENT_TIME: whole seconds
// since the Unix epoch, 1970-01-01T00:00:00Z.
#pragma once

#include <cstdint>

#include "common/error.hpp"

namespace vyk::sql {

// Fails with SqlExecution when the system clock is set before the epoch.
Result<int64_t> wall_clock_seconds();

}  // namespace vyk::sql
