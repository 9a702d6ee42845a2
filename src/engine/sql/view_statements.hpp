// The statements about views, which execute_sql answers on the text itself
// before anything is parsed (their grammar and refusals are in
// view_statement_text.hpp), and the stored results of materialized views
// that queries read.
//
// Each view statement answers one row "rows_affected" 1 and records no
// latency. CREATE VIEW stores or replaces a plain view; DROP VIEW removes
// one (IF EXISTS: quietly none); CREATE MATERIALIZED VIEW stores or replaces
// a view without a result, running nothing; DROP MATERIALIZED VIEW removes
// one; REFRESH MATERIALIZED VIEW runs the view's SQL through execute_sql and
// stores its batches with the schema of their rows (a failure keeps the
// older result) into the definition whose SQL it ran: when the view was
// dropped, or dropped and created again, meanwhile, the refresh fails as
// for a missing view and stores nothing. A view whose SQL refreshes itself,
// directly or through other views, ends with InvalidOperation once the
// refreshes nest kMaxRefreshDepth deep.
//
// A query reads the fresh stored result of a materialized view (see
// view_registry.hpp) wherever a scan names the view: in FROM or JOIN, in
// the definition of a plain view it reads, whatever the letter case. The
// result takes the place of any table of that name, and the query's own
// clauses apply to its rows as to a table's. A view never refreshed, or
// whose result is stale, is not read: the name is then a table's, as in any
// query.
#pragma once

#include <optional>
#include <string_view>

#include "engine/sql/statement_result.hpp"
#include "query/executor/build_operator.hpp"
#include "query/planner/logical_plan.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

inline constexpr int kMaxRefreshDepth = 16;

// The answer to `sql` (trimmed) when it is a view statement; nullopt when
// execute_sql is to parse and run it.
std::optional<Result<Batches>> answer_view_statement(Database& db, std::string_view sql);

// The fresh stored results of the materialized views that the scans of
// `plan` name, under the scans' table names (looked up lower-cased). They
// are read once, so the planners and the scans see the same result however
// the views are refreshed meanwhile.
StoredRelationMap materialized_view_relations(const Database& db, const LogicalPlan& plan);

}  // namespace vyk::sql
