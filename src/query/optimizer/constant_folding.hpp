// The ConstantFolding optimizer rule: replaces a binary operation on two
// literals by its value, bottom-up, in scan filters, filter predicates,
// projection items and sort keys (folded alike, so that ORDER BY an item
// still finds it); a Filter whose predicate folds to true disappears.
//
// What folds: AND and OR of booleans; +, - and * of two Float64s; +, -, *
// and / (truncating) of two Int32s when the exact result fits in Int32; =,
// <>, < and > of two Int32s. Everything else stays as written: Int32
// division by zero or with an overflowing result, Modulo, <= and >=, any
// operation on Int64, Utf8, Binary or Null literals, mixed kinds, and the
// operands of functions and of IS [NOT] NULL. Grouping and aggregate
// expressions are not folded. It has no state.
#pragma once

#include "query/optimizer/optimizer_rule.hpp"

namespace vyk {

class ConstantFolding final : public OptimizerRule {
public:
    std::string_view rule_name() const override { return "ConstantFolding"; }
    Result<sql::LogicalPlan> optimize(sql::LogicalPlan plan) const override;
};

// `expr` with its foldable binary operations folded.
sql::LogicalExpr fold_constants(sql::LogicalExpr expr);

}  // namespace vyk
