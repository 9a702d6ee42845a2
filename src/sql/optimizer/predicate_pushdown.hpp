// The PredicatePushdown optimizer rule. It has no state.
#pragma once

#include "sql/optimizer/optimizer_rule.hpp"

namespace vyk {

class PredicatePushdown final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "PredicatePushdown"; }
};

}  // namespace vyk
