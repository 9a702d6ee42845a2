/*
 * Refuses every SQL statement with NotImplemented, whatever the database or text given.
 */
#include "sql/statement_runner.hpp"

namespace vyk {

Status run_sql_statement(Database&, std::string_view) { return fail(err::NotImplemented{"SQL statements"}); }

}  // namespace vyk
