// The constructor of a Database: `open_in_memory`, a database that keeps no
// files. There is no file-based constructor yet (vyk_open answers NULL).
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
