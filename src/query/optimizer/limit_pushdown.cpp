/*
 * Moves each offset-free Limit that sits directly over a Projection below it, rewriting inputs
 * before the node itself.
 */
#include "query/optimizer/limit_pushdown.hpp"

#include "query/optimizer/rewrite.hpp"

namespace vyk {

namespace {

using sql::LogicalPlan;

LogicalPlan push_limits(LogicalPlan plan) {
    rewrite_inputs(plan, ThroughJoins::No, push_limits);
    auto* limit = plan.as<LogicalPlan::Limit>();
    if (!limit || limit->offset != 0) return plan;
    auto* projection = limit->input->as<LogicalPlan::Projection>();
    if (!projection) return plan;
    // Inputs were rewritten first, so in this pass the new inner Limit is not pushed below a
    // second Projection.
    LogicalPlan inner{LogicalPlan::Limit{std::move(projection->input), limit->limit, 0}};
    projection->input = sql::boxed(std::move(inner));
    return std::move(*limit->input);
}

}  // namespace

Result<sql::LogicalPlan> LimitPushdown::optimize(sql::LogicalPlan plan) const { return push_limits(std::move(plan)); }

}  // namespace vyk
