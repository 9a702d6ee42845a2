// INSERT, UPDATE and DELETE: the data-changing statements, which work row by
// row through the engine's key-value roads and answer their count
// ("rows_inserted", "rows_updated", "rows_deleted").
//
// A table is named as registered (sql/storage_table_names.hpp), whatever
// case the statement spells it in. Each statement first records the marker
// 0 in the database's access history. Its caller holds the table's lock
// shared (engine/table_locks.hpp, sql/execute_sql.hpp) from before the
// statement was planned against the schema it runs on until its last row is
// written, so that a DROP TABLE removes every row it wrote or comes before
// it, and a schema change comes before its plan or after its last row.
// A statement is not atomic: an error
// ends it where it occurs, and the rows written before stay written and are
// not counted in any answer, since the error is the answer.
//
// INSERT stores each VALUES row as a stored row (sql/stored_rows.hpp) under
// its key (the value of the table's first column, sql/dml/literal_columns.hpp)
// in the shard "{table}__shard_{n}" whose node `node_ring_2` finds for the
// key's 64-bit FNV-1a hash (shard 0 on a ring without nodes). The row's
// schema is the table's registered schema as the statement starts. Without a column
// list the values fill the fields in order (values past the last field are
// ignored; too few fail with Storage); with one, each value goes to the
// column it names and the columns left out are NULL (a name that the table
// lacks, a name given twice, or leaving out a non-nullable column fails the
// statement before any row is written). A row of no values is skipped.
// The rows accepted before a failing row are written, each shard's rows
// together (engine/crud.hpp, insert_rows), shard after shard.
// Once all rows are written, the statement appends them to the columnar
// cache entries of its shards that were current (engine/columnar_append.hpp).
//
// UPDATE and DELETE find the rows the WHERE predicate matches (a NULL
// result is no match) a storage table at a time, in the table's columnar
// cache entry brought current as a query does, or, when that entry cannot
// answer (it cannot tell every row's key from its first column, say), in
// every stored row read and decoded under the registered schema. Either way
// each matched row is changed under the key it is stored under.
// The storage tables are worked on in parallel on the default pool, so an
// error in one leaves the others' rows changed. DELETE removes the matching
// rows' keys from the storage table that holds them (engine/delete.hpp,
// delete_keys); UPDATE writes each whole row back to that table under the
// same key through the batch road (engine/batch_apply.hpp), the assigned
// columns replaced and every other column kept, a few thousand rows per
// batch. Columns are named as SELECT names
// them (find_column, sql/storage_table_names.hpp). The key column (the
// first) cannot change: an UPDATE that assigns it fails with Schema naming
// it, as does one of a column the table lacks, before any row changes.
// INSERT, UPDATE and DELETE need a registered schema (TableNotFound
// otherwise).
#pragma once

#include "query/planner/physical_plan.hpp"
#include "engine/sql/statement_result.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

Result<Batches> execute_insert(Database& db, const PhysicalPlan::Insert& insert);
Result<Batches> execute_update(Database& db, const PhysicalPlan::Update& update);
Result<Batches> execute_delete(Database& db, const PhysicalPlan::Delete& del);

// Appends the marker of a data-changing statement to the access history.
void record_row_write(Database& db);

}  // namespace vyk::sql
