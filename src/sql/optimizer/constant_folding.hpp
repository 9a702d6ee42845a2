// The ConstantFolding optimizer rule. It has no state.
#pragma once

#include "sql/optimizer/optimizer_rule.hpp"

namespace vyk {

class ConstantFolding final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "ConstantFolding"; }
};

}  // namespace vyk
