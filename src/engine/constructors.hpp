// The constructors of a Database. `open_in_memory` keeps no files; the
// file-based `open_database` joins it with the durable storage.
#pragma once

#include <memory>

#include "engine/database.hpp"
#include "common/error.hpp"

namespace vyk {

// An in-memory database: a scratch path under TMPDIR (reserved and released
// at once, never written), the background worker, the data-parallel pool,
// and every other member new and empty. It opens no log, loads no catalogue
// and starts neither the scheduler nor the refresher. Fails with `Storage`
// when no scratch path can be made, and with the thread's error when the
// worker or the pool cannot be started (nothing is left running then).
Result<std::shared_ptr<Database>> open_in_memory();

}  // namespace vyk
