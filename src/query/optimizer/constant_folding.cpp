/*
 * Rewrites a logical plan bottom-up, replacing each binary operation whose two operands are
 * literals of the same kind, or fold to such literals, with the literal it evaluates to. fold_plan
 * first rewrites a node's inputs, then folds the expressions that node holds. fold_constants
 * recurses into both operands before trying the operation itself, so nested arithmetic collapses
 * in one pass. Any combination fold_literals does not handle answers nothing, and the expression
 * stays unchanged.
 */
#include "query/optimizer/constant_folding.hpp"

#include <limits>

#include "query/optimizer/rewrite.hpp"

namespace vyk {

namespace {

using sql::BinaryOperator;
using sql::LiteralValue;
using sql::LogicalExpr;
using sql::LogicalPlan;

// An Int32 result, or nothing when the exact value does not fit.
std::optional<LiteralValue> int32_result(std::int64_t exact) {
    if (exact < std::numeric_limits<std::int32_t>::min() || exact > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return LiteralValue::int32(static_cast<std::int32_t>(exact));
}

// The operands arrive as int64_t, so +, - and * of two Int32 values are exact and int32_result's
// range check decides; for example 2147483647 + 1 gives 2147483648, which does not fit, so nothing
// folds.
std::optional<LiteralValue> fold_int32(std::int64_t a, BinaryOperator op, std::int64_t b) {
    switch (op) {
    case BinaryOperator::Plus: return int32_result(a + b);
    case BinaryOperator::Minus: return int32_result(a - b);
    case BinaryOperator::Multiply: return int32_result(a * b);
    case BinaryOperator::Divide:
        if (b == 0) return std::nullopt;
        // The division truncates toward zero, so -7 / 2 folds to -3; INT32_MIN / -1 gives
        // 2147483648 and stays unfolded.
        return int32_result(a / b);
    case BinaryOperator::Eq: return LiteralValue::boolean(a == b);
    case BinaryOperator::NotEq: return LiteralValue::boolean(a != b);
    case BinaryOperator::Lt: return LiteralValue::boolean(a < b);
    case BinaryOperator::Gt: return LiteralValue::boolean(a > b);
    default: return std::nullopt;
    }
}

std::optional<LiteralValue> fold_float64(double a, BinaryOperator op, double b) {
    switch (op) {
    case BinaryOperator::Plus: return LiteralValue::float64(a + b);
    case BinaryOperator::Minus: return LiteralValue::float64(a - b);
    case BinaryOperator::Multiply: return LiteralValue::float64(a * b);
    default: return std::nullopt;
    }
}

std::optional<LiteralValue> fold_boolean(bool a, BinaryOperator op, bool b) {
    switch (op) {
    case BinaryOperator::And: return LiteralValue::boolean(a && b);
    case BinaryOperator::Or: return LiteralValue::boolean(a || b);
    default: return std::nullopt;
    }
}

std::optional<LiteralValue> fold_literals(const LiteralValue& left, BinaryOperator op, const LiteralValue& right) {
    // The kind check comes first, so the right literal is read as the same type as the left.
    if (left.kind() != right.kind()) return std::nullopt;
    if (const auto* a = left.as<std::int32_t>()) return fold_int32(*a, op, *right.as<std::int32_t>());
    if (const auto* a = left.as<double>()) return fold_float64(*a, op, *right.as<double>());
    if (const auto* a = left.as<bool>()) return fold_boolean(*a, op, *right.as<bool>());
    return std::nullopt;
}

bool is_true(const LogicalExpr& expr) {
    const auto* literal = expr.as<LogicalExpr::Literal>();
    // Only a literal holding boolean true counts; false, a non-boolean literal or any other
    // expression does not.
    const bool* value = literal ? literal->value.as<bool>() : nullptr;
    return value && *value;
}

LogicalPlan fold_plan(LogicalPlan plan) {
    rewrite_inputs(plan, ThroughJoins::No, fold_plan);
    if (auto* scan = plan.as<LogicalPlan::TableScan>()) {
        if (scan->filter) scan->filter = fold_constants(*std::move(scan->filter));
    } else if (auto* projection = plan.as<LogicalPlan::Projection>()) {
        for (sql::ProjectionItem& item : projection->exprs) item.expr = fold_constants(std::move(item.expr));
    } else if (auto* sort = plan.as<LogicalPlan::Sort>()) {
        // Folded as the items are, so that a key still equals the item it
        // names.
        for (sql::SortKey& key : sort->keys) key.expr = fold_constants(std::move(key.expr));
    } else if (auto* filter = plan.as<LogicalPlan::Filter>()) {
        filter->predicate = fold_constants(std::move(filter->predicate));
        // The input was already folded by the recursion above, so dropping the filter returns a
        // finished subtree.
        if (is_true(filter->predicate)) return std::move(*filter->input);
    }
    return plan;
}

}  // namespace

LogicalExpr fold_constants(LogicalExpr expr) {
    auto* op = expr.as<LogicalExpr::BinaryOp>();
    if (!op) return expr;
    *op->left = fold_constants(std::move(*op->left));
    *op->right = fold_constants(std::move(*op->right));
    // Example: (1 + 2) * 3 folds the inner sum to 3 first, then 3 * 3 to 9.
    const auto* left = op->left->as<LogicalExpr::Literal>();
    const auto* right = op->right->as<LogicalExpr::Literal>();
    if (left && right) {
        if (std::optional<LiteralValue> value = fold_literals(left->value, op->op, right->value)) {
            return LogicalExpr::literal(*std::move(value));
        }
    }
    return expr;
}

Result<sql::LogicalPlan> ConstantFolding::optimize(sql::LogicalPlan plan) const { return fold_plan(std::move(plan)); }

}  // namespace vyk
