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
// A text that begins with SELECT is answered from the stored result of the
// materialized view named after its first " FROM " while that result is
// fresh (view_registry.hpp), whatever else the SELECT says; otherwise it is
// planned as any query, the planner putting the definition of a plain view
// in place of its name.
#pragma once

#include <optional>
#include <string_view>

#include "engine/sql/statement_result.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

inline constexpr int kMaxRefreshDepth = 16;

// The answer to `sql` (trimmed) when it is a view statement or a SELECT that
// a view answers; nullopt when execute_sql is to parse and run it.
std::optional<Result<Batches>> answer_view_statement(Database& db, std::string_view sql);

}  // namespace vyk::sql
