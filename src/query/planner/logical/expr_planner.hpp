// ExprPlanner: turns SQL expressions into LogicalExprs for one statement.
//
// A plain identifier that the alias map holds becomes a copy of the aliased
// expression, and aliases may name earlier aliases, so copies can multiply
// (b + b AS c, c + c AS d, ...). The copies of one statement share one
// budget of kMaxAliasNodes nodes, and no copy may make an expression deeper
// than the parser's own limit, so planning stays bounded in time, memory
// and stack for any text.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "query/planner/logical/plan_logical.hpp"

namespace vyk::sql {

inline constexpr std::size_t kMaxAliasNodes = 100000;

struct AliasBudget {
    std::size_t nodes_left = kMaxAliasNodes;
};

// The lower-cased names of the columns a query's FROM clause gives.
using ColumnNames = std::unordered_set<std::string>;

class ExprPlanner {
public:
    // With `columns`, an identifier naming one of them is that column even
    // when an alias of the same name exists.
    ExprPlanner(const AliasMap& aliases, AliasBudget& budget, const ColumnNames* columns = nullptr)
        : aliases_(aliases), budget_(budget), columns_(columns) {}

    Result<LogicalExpr> plan(const ast::Expr& expr) { return plan(expr, 0); }

private:
    Result<LogicalExpr> plan(const ast::Expr& expr, std::size_t depth);
    Result<LogicalExpr> plan_identifier(const ast::Ident& ident, std::size_t depth);
    Result<LogicalExpr> plan_function(const ast::Function& call, std::size_t depth);

    const AliasMap& aliases_;
    AliasBudget& budget_;
    const ColumnNames* columns_;
};

// `text` as an optional "+" and decimal digits, with no overflow of Int.
template <class Int>
std::optional<Int> read_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The literal of a SQL value: Int32, Int64 or Float64 for a number (the
// first that reads it), Utf8, Boolean or Null.
Result<LiteralValue> plan_literal(const ast::Value& value);

}  // namespace vyk::sql
