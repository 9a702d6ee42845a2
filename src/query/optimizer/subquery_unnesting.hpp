// The SubqueryUnnesting optimizer rule. The logical planner refuses every
// subquery, so there is nothing to unnest: the plan passes unchanged. It has
// no state.
#pragma once

#include "query/optimizer/optimizer_rule.hpp"

namespace vyk {

class SubqueryUnnesting final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "SubqueryUnnesting"; }
    Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const override { return plan; }
};

}  // namespace vyk
