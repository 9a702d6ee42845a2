// flush_table: moves every pending entry of the write tier into the
// write-optimized store that serves its table. What a flush guarantees
// beside concurrent writers and readers is told in storage/tier_flush.hpp.
#pragma once

#include "common/error.hpp"

namespace vyk {

class Database;

// Drains every table of the write tier into the store that serves it and
// lowers the tier's pending count.
Status flush_table(Database& db);

}  // namespace vyk
