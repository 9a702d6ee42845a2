// OptimizerRule: a plan-rewrite rule of the query optimizer. A database
// holds its rules in list order (rule_list.hpp). The interface is only
// `rule_name`, the rule's name: there are no plans yet, so no rule rewrites
// anything and nothing applies the rules.
#pragma once

#include <string_view>

namespace vyk {

class OptimizerRule {
public:
    virtual ~OptimizerRule() = default;
    virtual std::string_view rule_name() const = 0;
};

}  // namespace vyk
