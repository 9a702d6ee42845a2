// Logical expressions to physical ones, with columns resolved against the
// input's scope.
#pragma once

#include <cstddef>
#include <vector>

#include "query/planner/logical_plan.hpp"
#include "query/planner/physical/scope.hpp"
#include "query/planner/physical_expr.hpp"

namespace vyk::sql {

// The aggregate under a projection: its calls are its output columns, the
// i-th at position `group_count + i`.
struct AggregateOutputs {
    std::vector<AggregateExpr> aggregates;
    std::size_t group_count = 0;

    // The output position of the aggregate that the call `func_name(args)`
    // computes (same function, same first argument), if any.
    std::optional<std::uint64_t> position_of(const LogicalExpr::Function& call) const;
    // The output position of the aggregate with this alias, if any.
    std::optional<std::uint64_t> position_of(const std::string& alias) const;
};

// `expr` over the columns of `scope`. A call of an aggregate that
// `aggregates` (may be null) computes reads that aggregate's column; any
// other kept-by-name call and IN lists are refused. NOW(), CURRENT_DATE and
// CURRENT_TIME without arguments become the Int64 literal of the wall clock
// (query/planner/wall_clock.hpp) read as the expression is converted, so that
// a statement gives every row the same value.
Result<PhysicalExpr> convert_expr(const LogicalExpr& expr, const Scope& scope,
                                  const AggregateOutputs* aggregates = nullptr);

}  // namespace vyk::sql
