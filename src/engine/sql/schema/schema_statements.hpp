// The schema statements: CREATE, ALTER and DROP TABLE, CREATE and DROP
// INDEX. They change the database's schema map, index registry and index
// definitions, and keep the catalogue records in step (catalog_writers.hpp);
// each answers "rows_affected" 1 whatever it changed.
//
// A table's schema as made here: one nullable field per column, typed by
// its upper-cased type text compared whole: INT and INTEGER are Int64, FLOAT
// and DOUBLE Float64, BOOL and BOOLEAN Boolean, REAL Utf8 in CREATE TABLE but
// Float64 in ALTER TABLE ADD COLUMN, and every other text (TEXT, VARCHAR(20),
// BIGINT, ...) Utf8. CREATE TABLE ... WITH (...) stores the table's policy as
// JSON under the schema metadata key "vyk_table_policy"; the first ALTER
// TABLE that changes a table's columns adds its column ids
// (storage/stored_rows.hpp), and ALTER TABLE keeps the metadata. CREATE
// TABLE refuses a name that holds a storage-table marker anywhere
// (catalog/storage_table_name.hpp), so that no table's storage tables are
// taken for another's. ADD COLUMN and RENAME COLUMN refuse a name the
// table has, DROP COLUMN and RENAME COLUMN one it lacks; DROP COLUMN
// refuses the first column, the rows' key.
//
// Each finds its table as every statement does (find_registered_table,
// storage_table_names.hpp): by the name exactly, else without regard to
// case, a name that means a view, plain or materialized, being no table's;
// CREATE TABLE names a new table exactly as written.
//
// CREATE, ALTER and DROP TABLE and CREATE and DROP INDEX hold their
// table's lock exclusively for their whole run (engine/table_locks.hpp):
// they test the schema map, write the record and change the map while no
// other statement on the table runs. Their callers hold no table lock.
// Each writes its record first, durably, and changes the map only once that
// succeeded, so a statement that fails changes nothing, in the session or at
// the next open, and one that succeeds is seen by both. A change to a
// table's schema makes the cached rows of its storage tables stale, since
// they were decoded under the old schema. ALTER TABLE rewrites no row.
// CREATE TABLE, while a drop of its name is recorded, deletes what the new
// table's storage tables hold before the table exists: the rows that drop
// could not remove (engine/dropped_tables.hpp). With no drop recorded, rows
// there are the host's, written through the key-value calls under those
// names: CREATE TABLE is refused, naming the storage table, and they stay.
// It also removes the index records a drop of the name could not remove
// (engine/table_indexes.hpp).
//
// DROP TABLE has one point of no return, the removal of its schema record
// made durable (engine/dropped_tables.hpp): a failure before it answers the
// error and leaves the table whole; from it on the drop answers success,
// removes the table from the schema map and its index definitions from the
// registry, the definitions and the catalogue, deletes every row of its
// storage tables, drops their cache entries and, on a file-based database,
// flushes and removes their files; what it cannot remove is removed at the
// next open (or by a CREATE TABLE of the name) and never becomes rows or
// indexes again.
//
// CREATE and DROP INDEX write or remove their record before they change the
// registry and the definitions for good: a CREATE INDEX whose record fails
// unregisters its index again. An index name names one index, and an
// index has one name: CREATE INDEX refuses a name that an index of another
// table or column holds, and a column that another name's definition holds
// whether or not its index is registered (IndexAlreadyExists); IF NOT
// EXISTS answers 1 to both. DROP INDEX t.i removes t's index i alone; a
// definition whose index is not registered (none is rebuilt at open) is
// dropped with its record all the same, as is one whose index a host's
// vyk_drop_index takes while the statement runs.
#pragma once

#include "query/planner/physical_plan.hpp"
#include "engine/sql/statement_result.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

Result<Batches> execute_create_table(Database& db, const CreateTable& statement);
Result<Batches> execute_drop_table(Database& db, const DropTable& statement);
Result<Batches> execute_alter_table(Database& db, const AlterTable& statement);
Result<Batches> execute_create_index(Database& db, const CreateIndex& statement);
Result<Batches> execute_drop_index(Database& db, const DropIndex& statement);

}  // namespace vyk::sql
