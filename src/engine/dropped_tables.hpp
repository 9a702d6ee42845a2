// The removal of a dropped SQL table's storage tables, and the drops that a
// failure or a crash left unfinished.
//
// DROP TABLE has one point of no return: the removal of the table's schema
// record made durable (a file-based database's only record of the table).
// Before it, the drop writes a record naming the table and its storage
// tables into the reserved table "__meta__/dropped_tables" and makes it
// durable; once past it, the drop removes the storage tables' rows and files
// and then the record. Whatever it cannot remove stays recorded: the next
// open removes the storage tables of every recorded table that has no
// schema, and then every record. A recorded table that has a schema was
// either never dropped (its drop failed before the point of no return) or
// created again since, and its storage tables are left alone. A table
// created again in the same session while its drop is recorded first
// finishes that drop (remove_storage_tables, durably, then the record), so
// leftovers never become its rows, not even after a power loss; without a
// record, what the storage tables hold is the host's, written under those
// names, and stays.
//
// A record is the compact JSON of a DroppedTable (catalog/records.hpp) under
// the table's name; the engine alone writes them (the key-value roads refuse
// the table, engine/write_log.hpp), and the open reads them as strictly as
// the rest of the catalogue. A database without a native catalogue store (in
// memory) keeps no records.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "catalog/records.hpp"
#include "common/error.hpp"

namespace vyk {

class Database;

// Writes the table's record, durably (engine/catalogue_records.hpp).
Status record_dropped_table(Database& db, const std::string& table, const std::vector<std::string>& storage_tables);

// Removes the table's record, durably.
Status forget_dropped_table(Database& db, const std::string& table);

// Whether a drop of `table` is recorded; asks without creating the record's
// files.
Result<bool> is_dropped_table(const Database& db, const std::string& table);

// Deletes every row of the storage tables through the delete road, so that
// the deletions are logged and replayed, and drops their columnar cache
// entries. Rows written meanwhile by others may stay.
Status delete_stored_rows(Database& db, std::span<const std::string> storage_tables);

// delete_stored_rows; then, on a file-based database, a flush, which takes
// every deletion out of the write tier and cuts the log back to a
// checkpoint, and the removal of each storage table's files
// (engine/flush.hpp, flush_and_drop_tables): a checkpoint that cannot be
// written leaves the files, and fails.
Status remove_storage_tables(Database& db, std::span<const std::string> storage_tables);

// At open, after the log's replay: finishes the recorded `drops` (see
// above), which the open loaded with the rest of the catalogue
// (engine/constructors.hpp). A removal that fails leaves its record for the
// next open, and the first failure is answered.
Status finish_dropped_tables(Database& db, std::span<const DroppedTable> drops);

}  // namespace vyk
