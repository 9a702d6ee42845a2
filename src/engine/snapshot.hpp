// Saving an in-memory database to a snapshot file and building a new
// in-memory database from one. The file format is storage/backup/
// snapshot_format.hpp; this side reads and fills the Database.
//
// A snapshot holds the table schemas, the index definitions, the row
// counters and, for every counted table whose name does not begin with
// "__meta__", the entries of its write-optimized store. Entries still in
// the write tier are not saved; indexes, views, triggers, procedures,
// schedules and the commit counter are not saved and are new after a load.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"

namespace vyk {

class Database;

// Writes the snapshot of `db` to `path`. The whole text is built before the
// file is touched and replaces an existing file atomically, so a failed save
// leaves it as it was. Fails with `InvalidOperation` for a file-based
// database, with a scan's error, or with `Io`.
Status save_to_file(const Database& db, const std::string& path);

// A new in-memory database filled from the snapshot at `path`. Fails with
// `Io` (unreadable, or not UTF-8), `Serialization` (not a snapshot),
// `InvalidOperation` (a version other than 1), `Schema` (a schema that does
// not convert) or an insert's error; nothing is left running then.
Result<std::shared_ptr<Database>> load_from_file(const std::string& path);

}  // namespace vyk
