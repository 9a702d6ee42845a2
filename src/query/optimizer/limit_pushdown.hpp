// The LimitPushdown optimizer rule: a Limit without offset directly over a
// Projection moves below it, so the projection computes only the rows kept.
// It has no state.
#pragma once

#include "query/optimizer/optimizer_rule.hpp"

namespace vyk {

class LimitPushdown final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "LimitPushdown"; }
    Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const override;
};

}  // namespace vyk
