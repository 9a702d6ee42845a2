// The DistributedPushdown optimizer rule. It has no state.
#pragma once

#include "sql/optimizer/optimizer_rule.hpp"

namespace vyk {

class DistributedPushdown final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "DistributedPushdown"; }
};

}  // namespace vyk
