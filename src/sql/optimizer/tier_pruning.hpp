// The TierPruning optimizer rule. It reads the table policies (table name ->
// the policy's JSON text) through a second reference to the map that the
// Database member `table_policies` holds.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "sql/optimizer/optimizer_rule.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

using TablePolicyMap = ShardedMap<std::string>;

class TierPruning final : public OptimizerRule {
public:
    explicit TierPruning(std::shared_ptr<TablePolicyMap> policies) : policies_(std::move(policies)) {}
    std::string_view rule_name() const override { return "TierPruning"; }

private:
    std::shared_ptr<TablePolicyMap> policies_;
};

}  // namespace vyk
