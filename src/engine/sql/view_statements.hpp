// The statements about views, which execute_sql answers on the text itself
// before anything is parsed (their grammar and refusals are in
// view_statement_text.hpp), and the SELECT that a materialized view's stored
// result answers.
//
// Each view statement answers one row "rows_affected" 1 and records no
// latency. CREATE VIEW stores or replaces a plain view; DROP VIEW removes
// one (IF EXISTS: quietly none); CREATE MATERIALIZED VIEW stores or replaces
// a view without a result, running nothing; DROP MATERIALIZED VIEW removes
// one; REFRESH MATERIALIZED VIEW runs the view's SQL through execute_sql and
// stores its batches (a failure keeps the older result). A view whose SQL
// refreshes itself, directly or through other views, ends with
// InvalidOperation once the refreshes nest kMaxRefreshDepth deep.
//
// A parsed SELECT that names a materialized view whose stored result is
// fresh (view_registry.hpp) in FROM or JOIN is answered from that result
// when it reads the whole view (SELECT * FROM view, no other clause); any
// other query over it is refused, since its clauses could not apply to the
// stored rows. A SELECT that names none, or only stale ones, is planned as
// any query, the planner putting the definition of a plain view in place
// of its name.
#pragma once

#include <optional>
#include <string_view>

#include "engine/sql/statement_result.hpp"
#include "sql/parser/ast.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

inline constexpr int kMaxRefreshDepth = 16;

// The answer to `sql` (trimmed) when it is a view statement; nullopt when
// execute_sql is to parse and run it.
std::optional<Result<Batches>> answer_view_statement(Database& db, std::string_view sql);

// The answer to `statement` when it is a SELECT over a materialized view
// with a fresh result; nullopt when it is to be planned.
std::optional<Result<Batches>> answer_from_materialized_view(Database& db, const ast::Statement& statement);

}  // namespace vyk::sql
