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
// Each statement tests and changes a map under one hold of its write lock,
// so two statements on one name cannot both pass the test; the record is
// written after the lock is released. The in-memory change comes first: a
// failed record write is the statement's error and leaves memory changed.
// A change to a table's schema makes the cached rows of its storage tables
// stale, since they were decoded under the old schema. ALTER TABLE rewrites
// no row; DROP TABLE deletes every row of the table's storage tables (after
// the schema is gone, so no statement writes the table meanwhile), drops
// their cache entries and removes its schema record; on a file-based
// database it then flushes and removes the storage tables' files
// (storage/wos_backend.hpp, wos_drop_table). A crash before the files go
// leaves them holding deletion markers only, so no row comes back.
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
