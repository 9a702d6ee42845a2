// execute_sql: the one door through which SQL text enters a database.
//
// The text is trimmed of white space; a view statement is answered on the
// text itself (sql/view_statements.hpp); otherwise the text is parsed (a
// syntax error in any statement fails the call) and its first statement,
// the only one run, is planned (logical plan, the database's optimizer
// rules in order, physical plan) and run by execute_plan. A query reads the
// fresh stored results of the materialized views it names in place of
// tables (sql/view_statements.hpp). A text without a statement answers no
// batches. Every statement that reaches execute_plan, whether it succeeds
// or not, adds one to the statement counter and its time in microseconds
// to the histogram "vyk_query_latency_us".
//
// A statement that reads or writes rows runs on the schemas of its tables
// as its locks keep them (engine/table_locks.hpp): it is planned, takes the
// shared locks of the tables its plan names, and, when a schema statement
// on one of them ended while it was planned, is planned again while it
// holds them (taking the locks of the new plan's tables if they differ);
// it holds them until execute_plan has answered. So a query racing DROP
// TABLE answers the whole table or that there is none, and no statement
// binds the columns of one schema and runs on another. A statement that
// fails to plan answers its error without waiting for any lock. Schema
// statements take their own table's lock; view statements take none, move
// no lock's count and run their SQL as any other text: a query planned
// before a view came or went runs as planned, on the tables it names, which
// the view statement does not change.
//
// It keeps no state between calls and may run on several threads at once.
// It holds no lock when it starts: a thread that holds table locks never
// calls it.
#pragma once

#include <string_view>

#include "engine/sql/statement_result.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

Result<Batches> execute_sql(Database& db, std::string_view sql);

// The same, with the schema of the answer's rows, which names the columns of
// a query that answers no row (a text without a statement: no columns).
Result<columnar::RecordBatchList> execute_sql_with_schema(Database& db, std::string_view sql);

}  // namespace vyk::sql
