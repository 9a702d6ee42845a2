// OptimizerRule: the plan-rewrite interface of the query planner. The SQL
// entry point applies a database's rules in list order.
//
// `rule_name` answers the rule's name. The rewrite itself, `optimize`
// (a logical plan in, the rewritten plan or an EngineError out), joins this
// interface with the planner's plan types.
#pragma once

#include <string_view>

namespace vyk {

class OptimizerRule {
public:
    virtual ~OptimizerRule() = default;
    virtual std::string_view rule_name() const = 0;
};

}  // namespace vyk
