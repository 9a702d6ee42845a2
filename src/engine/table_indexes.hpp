// The index definitions of SQL tables, which go with their table.
//
// CREATE INDEX puts a definition (index name to table and column) into the
// database's `index_definitions`, an index into its registry and, on a
// file-based database, a record into "__meta__/indexes". A table's
// definitions last no longer than the table: DROP TABLE, once past its
// point of no return (engine/dropped_tables.hpp), forgets the definitions
// naming it, and a record it cannot remove names a table that is gone. Such
// leftovers are removed at the next open, with every record whose table
// has no schema (records an older build left included), and by a CREATE
// TABLE of the name before the table exists, so that they never become the
// new table's indexes.
#pragma once

#include <functional>
#include <string>

#include "common/error.hpp"

namespace vyk {

class Database;

// Forgets every index definition whose table `gone` is true of: its index
// leaves the registry and the definition leaves `index_definitions` at
// once; then each such record is removed, durably (catalogue_records.hpp).
// The records are read from the catalogue itself, so that those a failed
// removal left are found too. A record that cannot be removed stays, and
// the first such failure is answered once the others are removed. `gone`
// runs under the definitions' write lock, and must take no lock itself.
Status forget_indexes(Database& db, const std::function<bool(const std::string& table)>& gone);

// At open, once the catalogue is loaded: forget_indexes of every table
// without a schema.
Status forget_indexes_of_missing_tables(Database& db);

}  // namespace vyk
