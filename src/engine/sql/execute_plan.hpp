// execute_plan: runs one physical plan against a database. The root's kind
// decides: INSERT, UPDATE and DELETE (sql/dml) and the schema statements
// (sql/schema) run as direct operations; every other plan runs as a query.
//
// The query path expands each table the plan reads into its storage tables
// (sql/storage_table_names.hpp), loads every storage table whose cache
// entry is missing or stale (engine/columnar_policy.hpp), so that the query
// sees every write acknowledged before it started, builds the operator tree
// under the read lock of `table_batches`, and pulls its root to the end,
// keeping the non-empty batches, answered with the root's schema. A scan of
// a stored relation reads it in place of the table of its name. A failed
// load fails the query. Plan kinds without an operator (the custom
// statements, the distributed placeholders) are refused by the
// operator-tree builder. A statement run directly answers its count batch
// with that batch's schema.
//
// The caller holds the shared locks of the statement's tables
// (statement_tables) from before the plan was made against the schemas it
// runs on until execute_plan returns (sql/execute_sql.hpp).
#pragma once

#include <string>
#include <vector>

#include "engine/sql/statement_result.hpp"
#include "query/executor/build_operator.hpp"
#include "query/planner/physical_plan.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

Result<columnar::RecordBatchList> execute_plan(Database& db, const PhysicalPlan& plan,
                                               const StoredRelationMap& stored);

// The tables a plan reads, sorted byte-wise, each once: a scan's table, the
// tables of a node's inputs, and the table of CREATE TRIGGER.
std::vector<std::string> plan_table_names(const PhysicalPlan& plan);

// The tables whose locks the caller of execute_plan holds shared
// (engine/table_locks.hpp): the table of INSERT, UPDATE or DELETE, or those
// a query reads. A schema statement takes its own table's lock exclusively
// and needs none held.
std::vector<std::string> statement_tables(const PhysicalPlan& plan);

}  // namespace vyk::sql
