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
// It keeps no state between calls and may run on several threads at once.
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
