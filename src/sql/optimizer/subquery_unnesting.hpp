// The SubqueryUnnesting optimizer rule. It has no state.
#pragma once

#include "sql/optimizer/optimizer_rule.hpp"

namespace vyk {

class SubqueryUnnesting final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "SubqueryUnnesting"; }
};

}  // namespace vyk
