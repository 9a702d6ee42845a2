/*
 * Splits each Single aggregate in a logical plan into a Final aggregate over a Partial one,
 * rewriting inputs first, joins included.
 */
#include "query/optimizer/distributed_pushdown.hpp"

#include "query/optimizer/rewrite.hpp"

namespace vyk {

namespace {

using sql::AggregateMode;
using sql::LogicalPlan;

LogicalPlan split_aggregates(LogicalPlan plan) {
    rewrite_inputs(plan, ThroughJoins::Yes, split_aggregates);
    auto* aggregate = plan.as<LogicalPlan::Aggregate>();
    if (!aggregate || aggregate->mode != AggregateMode::Single) return plan;
    // The Partial node takes the original input and copies of the groups and aggregates; inputs
    // were rewritten before, so it is not visited again.
    LogicalPlan partial{LogicalPlan::Aggregate{std::move(aggregate->input), aggregate->group_by,
                                               aggregate->aggregates, AggregateMode::Partial}};
    aggregate->input = sql::boxed(std::move(partial));
    aggregate->mode = AggregateMode::Final;
    return plan;
}

}  // namespace

Result<sql::LogicalPlan> DistributedPushdown::optimize(sql::LogicalPlan plan) const {
    return split_aggregates(std::move(plan));
}

}  // namespace vyk
