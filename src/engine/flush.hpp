// flush_table: moves every pending entry of the write tier into the
// write-optimized store of its table.
#pragma once

#include "engine/error.hpp"

namespace vyk {

class Database;

// Drains every table of the write tier into the store that serves it and
// resets the tier's pending count.
Status flush_table(Database& db);

}  // namespace vyk
