// The ProjectionPushdown optimizer rule. It has no state.
#pragma once

#include "sql/optimizer/optimizer_rule.hpp"

namespace vyk {

class ProjectionPushdown final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "ProjectionPushdown"; }
};

}  // namespace vyk
