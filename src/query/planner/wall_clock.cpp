/*
 * Reads the system clock as whole seconds since the epoch; duration_cast truncates toward zero, so
 * an instant less than one second before the epoch reads as 0 rather than failing.
 */
#include "query/planner/wall_clock.hpp"

#include <chrono>

namespace vyk::sql {

Result<int64_t> wall_clock_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (seconds < 0) return fail(err::SqlExecution{"the system clock is set before the Unix epoch", "NOW"});
    return seconds;
}

}  // namespace vyk::sql
