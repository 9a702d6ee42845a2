// The statements about views, which execute_sql answers on the text itself
// before anything is parsed: CREATE VIEW, DROP VIEW, CREATE MATERIALIZED
// VIEW, DROP MATERIALIZED VIEW and REFRESH MATERIALIZED VIEW, recognised by
// their leading keywords (ASCII letters in any case), and the SELECT that a
// materialized view's stored result answers.
//
// Views are not built yet: each view statement is refused with
// NotImplemented, and no SELECT is answered here.
#pragma once

#include <optional>
#include <string_view>

#include "sql/statement_result.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

// The answer to `sql` (trimmed) when it is a view statement or a SELECT that
// a view answers; nullopt when execute_sql is to parse and run it.
std::optional<Result<Batches>> answer_view_statement(Database& db, std::string_view sql);

}  // namespace vyk::sql
