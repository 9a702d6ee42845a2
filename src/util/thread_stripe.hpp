// The stripe of the calling thread: a number fixed for the life of the
// thread, handed out in turn (0, 1, 2, ...) as threads first ask. Striped
// structures take it modulo their stripe count, so that threads running at
// the same time mostly write different cache lines.
#pragma once

#include <cstddef>

namespace vyk {

size_t this_thread_stripe();

}  // namespace vyk
