// OptimizerRule: the plan-rewrite interface of the query planner. The SQL
// entry point applies a database's rules in list order, each taking the plan
// that the one before it returned.
//
// `rule_name` answers the rule's name; `optimize` consumes a logical plan
// and answers the rewritten one. No rule fails today; the Result lets the
// rule loop stop a statement at a rule's first error.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "query/planner/logical_plan.hpp"

namespace vyk {

class OptimizerRule {
public:
    virtual ~OptimizerRule() = default;
    virtual std::string_view rule_name() const = 0;
    virtual Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const = 0;
};

}  // namespace vyk
