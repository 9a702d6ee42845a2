#include "query/optimizer/predicate_pushdown.hpp"

#include "common/overloaded.hpp"
#include "query/optimizer/rewrite.hpp"
#include "util/text_case.hpp"

namespace vyk {

namespace {

using sql::LogicalExpr;
using sql::LogicalPlan;

bool is_movable(const LogicalExpr& expr) {
    using E = LogicalExpr;
    return std::visit(Overloaded{
                          [](const E::Column&) { return true; },
                          [](const E::Literal&) { return true; },
                          [](const E::IsNull& n) { return is_movable(*n.operand); },
                          [](const E::IsNotNull& n) { return is_movable(*n.operand); },
                          [](const E::BinaryOp& b) { return is_movable(*b.left) && is_movable(*b.right); },
                          [](const auto&) { return false; },
                      },
                      expr.node);
}

// The expression of the one projection item named `name` (ignoring case),
// when there is exactly one.
const LogicalExpr* projected(const LogicalPlan::Projection& projection, const std::string& name) {
    const LogicalExpr* found = nullptr;
    const std::string wanted = to_lower(name);
    for (const sql::ProjectionItem& item : projection.exprs) {
        if (!item.alias || to_lower(*item.alias) != wanted) continue;
        if (found) return nullptr;
        found = &item.expr;
    }
    return found;
}

// `predicate` with each column replaced by what `replacement` gives for it;
// nothing when it gives nothing for some column or the predicate holds an
// expression that cannot move.
template <class Replacement>
std::optional<LogicalExpr> substitute_columns(const LogicalExpr& predicate, const Replacement& replacement) {
    using E = LogicalExpr;
    return std::visit(
        Overloaded{
            [&](const E::Column& c) -> std::optional<LogicalExpr> { return replacement(c); },
            [&](const E::IsNull& n) -> std::optional<LogicalExpr> {
                auto operand = substitute_columns(*n.operand, replacement);
                if (!operand) return std::nullopt;
                return LogicalExpr{E::IsNull{*std::move(operand)}};
            },
            [&](const E::IsNotNull& n) -> std::optional<LogicalExpr> {
                auto operand = substitute_columns(*n.operand, replacement);
                if (!operand) return std::nullopt;
                return LogicalExpr{E::IsNotNull{*std::move(operand)}};
            },
            [&](const E::BinaryOp& b) -> std::optional<LogicalExpr> {
                auto left = substitute_columns(*b.left, replacement);
                auto right = left ? substitute_columns(*b.right, replacement) : std::nullopt;
                if (!right) return std::nullopt;
                return LogicalExpr::binary(*std::move(left), b.op, *std::move(right));
            },
            [&](const E::Literal&) -> std::optional<LogicalExpr> { return predicate; },
            [](const auto&) -> std::optional<LogicalExpr> { return std::nullopt; },
        },
        predicate.node);
}

// `predicate` over the projection's input: each column replaced by the
// projection's expression for it, when that expression can move.
std::optional<LogicalExpr> through_projection(const LogicalExpr& predicate, const LogicalPlan::Projection& projection) {
    return substitute_columns(predicate, [&](const LogicalExpr::Column& c) -> std::optional<LogicalExpr> {
        const LogicalExpr* expr = projected(projection, c.name);
        if (!expr || !is_movable(*expr)) return std::nullopt;
        return *expr;
    });
}

// `predicate` over the aggregate's input, when every column it names is one
// of the grouping columns (and no aggregate output of that name): such a
// predicate keeps or drops whole groups, so it may filter the rows before
// they are grouped. Each column becomes the grouping column it names. (Over
// an aggregate without grouping columns, which answers one row even of no
// rows, nothing moves.)
std::optional<LogicalExpr> through_aggregate(const LogicalExpr& predicate, const LogicalPlan::Aggregate& aggregate) {
    return substitute_columns(predicate, [&](const LogicalExpr::Column& c) -> std::optional<LogicalExpr> {
        const std::string wanted = to_lower(c.name);
        for (const sql::AggregateExpr& a : aggregate.aggregates) {
            if (a.alias && to_lower(*a.alias) == wanted) return std::nullopt;
        }
        const LogicalExpr* found = nullptr;
        for (const LogicalExpr& key : aggregate.group_by) {
            const auto* column = key.as<LogicalExpr::Column>();
            if (!column || to_lower(column->name) != wanted) continue;
            if (found && !(*found == key)) return std::nullopt;
            found = &key;
        }
        if (!found) return std::nullopt;
        return *found;
    });
}

// A filter with `predicate` over `input`, whose own inputs are rewritten.
LogicalPlan push_filter(LogicalPlan input, LogicalExpr predicate) {
    if (auto* scan = input.as<LogicalPlan::TableScan>()) {
        scan->filter = scan->filter ? LogicalExpr::binary(*std::move(scan->filter), sql::BinaryOperator::And,
                                                          std::move(predicate))
                                    : std::move(predicate);
        return input;
    }
    if (auto* projection = input.as<LogicalPlan::Projection>()) {
        if (std::optional<LogicalExpr> moved = through_projection(predicate, *projection)) {
            *projection->input = push_filter(std::move(*projection->input), *std::move(moved));
            return input;
        }
    }
    if (auto* aggregate = input.as<LogicalPlan::Aggregate>(); aggregate && !aggregate->group_by.empty()) {
        if (std::optional<LogicalExpr> moved = through_aggregate(predicate, *aggregate)) {
            *aggregate->input = push_filter(std::move(*aggregate->input), *std::move(moved));
            return input;
        }
    }
    return LogicalPlan{LogicalPlan::Filter{sql::boxed(std::move(input)), std::move(predicate)}};
}

LogicalPlan push_down(LogicalPlan plan) {
    rewrite_inputs(plan, ThroughJoins::No, push_down);
    if (auto* filter = plan.as<LogicalPlan::Filter>()) {
        return push_filter(std::move(*filter->input), std::move(filter->predicate));
    }
    return plan;
}

}  // namespace

Result<sql::LogicalPlan> PredicatePushdown::optimize(sql::LogicalPlan plan) const { return push_down(std::move(plan)); }

}  // namespace vyk
