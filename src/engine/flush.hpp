// flush_table: moves every pending entry of the write tier into the
// write-optimized store that serves its table, then flushes the native
// stores, so that what they hold reaches their table logs on disk (entries
// written straight into a native store included), and then cuts the
// write-ahead log back to a checkpoint, since every write it held is now
// durable in the stores. Logged writes wait while a flush runs. What a flush
// guarantees beside concurrent writers and readers is told in
// storage/tier_flush.hpp.
#pragma once

#include <span>
#include <string>

#include "common/error.hpp"

namespace vyk {

class Database;

// Drains every table of the write tier into the store that serves it,
// lowers the tier's pending count and flushes both write-optimized stores.
Status flush_table(Database& db);

// The flush a writer runs once the threshold is reached: the same, except
// that while another writer's flush runs it does nothing (that flush, or the
// next, moves the writer's entry).
Status flush_table_as_writer(Database& db);

// flush_table, then the removal of each of `tables` from its store
// (wos_drop_table), with logged writes waiting throughout. The flush's
// checkpoint leaves the tables' logs out of its notes and must succeed
// before any file goes, so that no checkpoint left in place records a log
// that is gone or, once a table of its name writes again, shorter.
Status flush_and_drop_tables(Database& db, std::span<const std::string> tables);

}  // namespace vyk
