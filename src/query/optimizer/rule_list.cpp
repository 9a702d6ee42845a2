/*
 * Builds the optimizer rule list and runs a plan through it: stateless_rules makes the six
 * stateless rules in a fixed order, push_tier_pruning appends TierPruning after them, and
 * apply_rules threads one plan through each rule in turn.
 */
#include "query/optimizer/rule_list.hpp"

#include "query/optimizer/constant_folding.hpp"
#include "query/optimizer/distributed_pushdown.hpp"
#include "query/optimizer/limit_pushdown.hpp"
#include "query/optimizer/predicate_pushdown.hpp"
#include "query/optimizer/projection_pushdown.hpp"
#include "query/optimizer/subquery_unnesting.hpp"

namespace vyk {

OptimizerRules stateless_rules() {
    OptimizerRules rules;
    // Order matters because each rule sees the plan the earlier ones produced; PredicatePushdown
    // folds a Filter over a scan into the scan before ProjectionPushdown looks for a Projection
    // directly over a scan.
    rules.push_back(std::make_unique<SubqueryUnnesting>());
    rules.push_back(std::make_unique<PredicatePushdown>());
    rules.push_back(std::make_unique<ProjectionPushdown>());
    rules.push_back(std::make_unique<ConstantFolding>());
    rules.push_back(std::make_unique<DistributedPushdown>());
    rules.push_back(std::make_unique<LimitPushdown>());
    return rules;
}

void push_tier_pruning(OptimizerRules& rules, std::shared_ptr<TablePolicyMap> policies) {
    // The mutable map pointer converts to the const one the rule keeps, so both share one map.
    rules.push_back(std::make_unique<TierPruning>(std::move(policies)));
}

Result<sql::LogicalPlan> apply_rules(const OptimizerRules& rules, sql::LogicalPlan plan) {
    for (const std::unique_ptr<OptimizerRule>& rule : rules) {
        // The plan is moved into each rule and reassigned from its result; an error result ends
        // the loop.
        VYK_ASSIGN(plan, rule->optimize(std::move(plan)));
    }
    return plan;
}

}  // namespace vyk
