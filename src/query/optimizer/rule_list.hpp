// The optimizer rule list of a database, in the order the rules are applied:
// SubqueryUnnesting, PredicatePushdown, ProjectionPushdown, ConstantFolding,
// DistributedPushdown, LimitPushdown, then TierPruning last.
#pragma once

#include <memory>
#include <vector>

#include "query/optimizer/optimizer_rule.hpp"
#include "query/optimizer/tier_pruning.hpp"

namespace vyk {

using OptimizerRules = std::vector<std::unique_ptr<OptimizerRule>>;

// The six rules without state, in order.
OptimizerRules stateless_rules();

// Appends TierPruning over the given policy map.
void push_tier_pruning(OptimizerRules& rules, std::shared_ptr<TablePolicyMap> policies);

// `plan` rewritten by each rule in list order; the first error ends it.
Result<sql::LogicalPlan> apply_rules(const OptimizerRules& rules, sql::LogicalPlan plan);

}  // namespace vyk
