// The DistributedPushdown optimizer rule: splits each one-phase (Single)
// aggregate into a Final aggregate over a Partial one with the same groups
// and aggregates, so partial states could be computed where the rows are.
// Partial and Final aggregates stay as they are. It has no state.
#pragma once

#include "query/optimizer/optimizer_rule.hpp"

namespace vyk {

class DistributedPushdown final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "DistributedPushdown"; }
    Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const override;
};

}  // namespace vyk
