/*
 * Walks a PhysicalExpr tree (columns, binary operators, null tests, scalar functions) to list,
 * renumber, split and classify its parts; literals carry no columns and pass through every walk
 * unchanged. collect_columns with sort_unique gives the positions a consumer reads, and
 * ColumnMap::apply renumbers an expression through remap_columns onto batches that keep only those
 * positions. split_conjuncts and join_conjuncts take an AND chain apart and rebuild it, and
 * fails_only_on_types tells whether a conjunct may be evaluated elsewhere without changing which
 * rows make it fail.
 */
#include "query/executor/column_use.hpp"

#include <algorithm>

namespace vyk::sql {

using P = PhysicalExpr;

// Literals add nothing, so an expression of literals alone leaves `columns` unchanged.
void collect_columns(const PhysicalExpr& expr, std::vector<std::uint64_t>& columns) {
    if (const auto* column = expr.as<P::Column>()) {
        columns.push_back(column->index);
    } else if (const auto* binary = expr.as<P::BinaryOp>()) {
        collect_columns(*binary->left, columns);
        collect_columns(*binary->right, columns);
    } else if (const auto* is_null = expr.as<P::IsNull>()) {
        collect_columns(*is_null->operand, columns);
    } else if (const auto* is_not_null = expr.as<P::IsNotNull>()) {
        collect_columns(*is_not_null->operand, columns);
    } else if (const auto* function = expr.as<P::ScalarFunc>()) {
        for (const auto& arg : function->args) collect_columns(arg, columns);
    }
}

void sort_unique(std::vector<std::uint64_t>& columns) {
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
}

// A linear search of kept_ gives the operator column. For example, with kept {2, 5}, position(5)
// is 1, and position(3) is 2 + 3 = 5, past both columns; distinct missing positions stay distinct.
std::uint64_t ColumnMap::position(std::uint64_t node_position) const {
    if (!kept_) return node_position;
    auto it = std::find(kept_->begin(), kept_->end(), node_position);
    if (it != kept_->end()) return std::uint64_t(it - kept_->begin());
    return kept_->size() + node_position;
}

PhysicalExpr ColumnMap::apply(PhysicalExpr expr) const {
    // The identity map returns the tree without walking it.
    if (!kept_) return expr;
    return remap_columns(std::move(expr), [this](std::uint64_t p) { return position(p); });
}

// The tree is taken by value and rewritten in place, each child moved out, remapped and moved
// back, so no subtree is copied.
PhysicalExpr remap_columns(PhysicalExpr expr, const std::function<std::uint64_t(std::uint64_t)>& position) {
    if (auto* column = expr.as<P::Column>()) {
        column->index = position(column->index);
    } else if (auto* binary = expr.as<P::BinaryOp>()) {
        *binary->left = remap_columns(std::move(*binary->left), position);
        *binary->right = remap_columns(std::move(*binary->right), position);
    } else if (auto* is_null = expr.as<P::IsNull>()) {
        *is_null->operand = remap_columns(std::move(*is_null->operand), position);
    } else if (auto* is_not_null = expr.as<P::IsNotNull>()) {
        *is_not_null->operand = remap_columns(std::move(*is_not_null->operand), position);
    } else if (auto* function = expr.as<P::ScalarFunc>()) {
        for (auto& arg : function->args) arg = remap_columns(std::move(arg), position);
    }
    return expr;
}

// Both sides recurse, so an AND tree of any shape flattens in order, for example (a AND b) AND (c
// AND d) giving [a, b, c, d]; a root that is not AND is copied as the single entry.
std::vector<PhysicalExpr> split_conjuncts(const PhysicalExpr& expr) {
    const auto* binary = expr.as<P::BinaryOp>();
    if (!binary || binary->op != BinaryOperator::And) return {expr};
    std::vector<PhysicalExpr> out = split_conjuncts(*binary->left);
    for (auto& part : split_conjuncts(*binary->right)) out.push_back(std::move(part));
    return out;
}

// For example, [a, b, c] becomes (a AND b) AND c; an empty list never enters the loop and gives
// nullopt.
std::optional<PhysicalExpr> join_conjuncts(std::vector<PhysicalExpr> conjuncts) {
    std::optional<PhysicalExpr> out;
    for (auto& conjunct : conjuncts)
        out = out ? P::binary(std::move(*out), BinaryOperator::And, std::move(conjunct)) : std::move(conjunct);
    return out;
}

// Arithmetic can overflow or divide by zero on particular values, and a scalar function is not
// inspected, so either makes the whole expression false.
bool fails_only_on_types(const PhysicalExpr& expr) {
    switch (expr.kind()) {
        case P::Kind::Column:
        case P::Kind::Literal: return true;
        case P::Kind::IsNull: return fails_only_on_types(*expr.as<P::IsNull>()->operand);
        case P::Kind::IsNotNull: return fails_only_on_types(*expr.as<P::IsNotNull>()->operand);
        case P::Kind::BinaryOp: {
            const auto& binary = *expr.as<P::BinaryOp>();
            return !is_arithmetic(binary.op) && fails_only_on_types(*binary.left) &&
                   fails_only_on_types(*binary.right);
        }
        case P::Kind::ScalarFunc: return false;
    }
    // Reached only for a kind the switch does not name.
    return false;
}

}  // namespace vyk::sql
