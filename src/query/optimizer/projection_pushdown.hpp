// The ProjectionPushdown optimizer rule: records, in the `projection` of a
// scan directly under a Projection, the columns that the projection's
// expressions name (in byte order, each once; a scan that already lists
// columns keeps those of them that are named). The physical planner reads
// every column whatever the list says, so this changes no query's work; the
// list serves those who read the plan. Arguments of scalar functions are not
// searched. It has no state.
#pragma once

#include "query/optimizer/optimizer_rule.hpp"

namespace vyk {

class ProjectionPushdown final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "ProjectionPushdown"; }
    Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const override;
};

}  // namespace vyk
