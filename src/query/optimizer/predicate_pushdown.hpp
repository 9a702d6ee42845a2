// The PredicatePushdown optimizer rule: moves a Filter's predicate into the
// table scan below it, where the scan applies it while gathering batches.
//
// A Filter over a scan becomes the scan's filter (ANDed after a filter the
// scan already has). A Filter over a Projection moves below it when its
// predicate is made of columns, literals, IS [NOT] NULL and binary
// operators, and each column it names is an item of the projection whose
// expression is of that kind too: the moved predicate reads those
// expressions in place of the projected names. A Filter over an Aggregate
// with grouping columns moves below it when its predicate, of the same
// kinds, names grouping columns only. Filters over joins, sorts, limits and
// other aggregates stay where they are, so a predicate never lands where its
// columns cannot be resolved. It has no state.
#pragma once

#include "query/optimizer/optimizer_rule.hpp"

namespace vyk {

class PredicatePushdown final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "PredicatePushdown"; }
    Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const override;
};

}  // namespace vyk
