// The logical planner: one parsed statement to a LogicalPlan. It reads the
// syntax tree (and the definitions of plain views, and the column names of
// the tables a SELECT reads when it is given the schemas): no data is
// consulted, so a statement over a table or column that does not
// exist plans without error and the later stages decide.
//
// Names are taken as the parser prints them: a table or index name with its
// parts joined by "." and each part keeping its quotes; a column reference,
// an alias and a projected name as the bare identifier text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/error.hpp"
#include "query/parser/ast.hpp"
#include "query/planner/logical_plan.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "util/rw_locked.hpp"
#include "util/sharded_map.hpp"

namespace vyk::sql {

// A statement's aliases: alias text to the expression it stands for.
// SELECT planning empties and fills it; every plain identifier of the
// statement is looked up in it, by its exact text first and then without
// regard to letter case.
using AliasMap = RwLocked<std::unordered_map<std::string, LogicalExpr>>;

// Plans `statement`. A table name in FROM or JOIN that means a plain view
// of `views` (resolve_relation, beside the tables of `schemas` and the
// `materialized` views) plans as the view's query, and one that means a
// table or a materialized view as a scan of that name; each may be null.
// With `schemas`, a SELECT knows the columns of its tables, so that a
// column keeps its name where an alias of the list shares it.
Result<LogicalPlan> plan_logical(const ast::Statement& statement, AliasMap& aliases,
                                 const ViewMap* views = nullptr, const SchemaMap* schemas = nullptr,
                                 const MaterializedViewNames* materialized = nullptr);

// One SQL expression to a LogicalExpr; a plain identifier that `aliases`
// holds becomes a copy of the aliased expression.
Result<LogicalExpr> plan_expr(const AliasMap& aliases, const ast::Expr& expr);

// The aggregate that a SELECT item is, if it is a call of COUNT, SUM, AVG, MIN
// or MAX; absent for any other expression.
Result<std::optional<AggregateExpr>> extract_aggregate(const AliasMap& aliases, const ast::Expr& expr,
                                                       std::optional<std::string> alias);

// The value of LIMIT or OFFSET: an unsigned decimal number literal.
Result<std::uint64_t> parse_limit_value(const ast::Expr& expr);

}  // namespace vyk::sql
