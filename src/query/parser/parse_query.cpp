// Queries: WITH, set operations, SELECT, VALUES, FROM with joins, ORDER BY,
// LIMIT and OFFSET. INTERSECT binds tighter than UNION and EXCEPT.
#include "query/parser/keywords.hpp"
#include "query/parser/parser_impl.hpp"

namespace vyk::sql {

namespace {

// Set-operator precedences, where higher binds tighter. parse_set_expr only takes an operator
// whose precedence exceeds the caller's. So "a UNION b INTERSECT c" parses as a UNION (b INTERSECT
// c), while "a UNION b EXCEPT c" parses as (a UNION b) EXCEPT c, because the right-hand call at 10
// stops at EXCEPT (10 <= 10).
constexpr int kUnionExcept = 10;
constexpr int kIntersect = 20;

}  // namespace

// Looks at the token `ahead` positions on without consuming anything. parse_table_factor uses it
// after "(" to tell a derived table from a parenthesized join.
bool Parser::peek_query_start(size_t ahead) {
    return peek_keyword("SELECT", ahead) || peek_keyword("WITH", ahead) || peek_keyword("VALUES", ahead);
}

Result<ast::Query> Parser::parse_query() {
    DepthExit level{*this};
    // Nested queries recurse through here (CTEs, subqueries, derived tables), so the depth check
    // runs before any token is consumed.
    VYK_TRY(enter());
    std::optional<ast::With> with;
    if (parse_keyword("WITH")) {
        // RECURSIVE is read once, right after WITH, and covers the whole CTE list. Each CTE body
        // goes through parse_query, so it may carry its own WITH, ORDER BY and LIMIT.
        with = ast::With{parse_keyword("RECURSIVE"), {}};
        do {
            VYK_ASSIGN(auto alias, parse_identifier());
            VYK_TRY(expect_keyword("AS"));
            VYK_TRY(expect(TokenKind::LParen, "("));
            VYK_ASSIGN(auto query, parse_query());
            VYK_TRY(expect(TokenKind::RParen, ")"));
            with->ctes.push_back({std::move(alias), std::move(query)});
        } while (consume(TokenKind::Comma));
    }
    // Precedence 0 lets every set operator through at the top level.
    VYK_ASSIGN(auto body, parse_set_expr(0));
    ast::Query query{std::move(with), std::move(body), {}, std::nullopt, std::nullopt};
    // ORDER BY, LIMIT and OFFSET attach to the whole set expression. In "SELECT a UNION SELECT b
    // ORDER BY 1" they order the union, not the second SELECT.
    if (parse_keywords({"ORDER", "BY"})) {
        VYK_ASSIGN(query.order_by, parse_order_by_list());
    }
    // LIMIT and OFFSET may come in either order, each at most once.
    for (;;) {
        // A repeated clause falls through to the final branch and returns. In "LIMIT 5 LIMIT 6"
        // the second LIMIT is left for the caller.
        if (!query.limit && parse_keyword("LIMIT")) {
            VYK_ASSIGN(query.limit, parse_expr());
        } else if (!query.offset && parse_keyword("OFFSET")) {
            VYK_ASSIGN(query.offset, parse_expr());
            // The trailing ROWS or ROW is accepted and not recorded.
            if (!parse_keyword("ROWS")) parse_keyword("ROW");
        } else {
            return query;
        }
    }
}

Result<ast::SetExpr> Parser::parse_set_expr(int precedence) {
    DepthExit level{*this};
    VYK_TRY(enter());
    VYK_ASSIGN(auto left, parse_set_primary());
    for (;;) {
        ast::SetOperator op;
        int op_precedence;
        if (peek_keyword("UNION")) {
            op = ast::SetOperator::Union, op_precedence = kUnionExcept;
        } else if (peek_keyword("EXCEPT")) {
            op = ast::SetOperator::Except, op_precedence = kUnionExcept;
        } else if (peek_keyword("INTERSECT")) {
            op = ast::SetOperator::Intersect, op_precedence = kIntersect;
        } else {
            return left;
        }
        // Testing with <= rather than < makes equal-precedence operators fold to the left. It also
        // returns before the operator keyword is consumed, so the caller's loop sees it.
        if (op_precedence <= precedence) return left;
        // Consumes the operator keyword that was only peeked above.
        next();
        bool all = parse_keyword("ALL");
        // DISTINCT is accepted but leaves `all` false, the same as writing no quantifier.
        if (!all) parse_keyword("DISTINCT");
        VYK_TRY(extend(level));
        VYK_ASSIGN(auto right, parse_set_expr(op_precedence));
        // The combined node becomes the new left operand, and the loop goes on to look for the
        // next operator.
        left = ast::SetExpr{ast::SetOperation{op, all, std::move(left), std::move(right)}};
    }
}

Result<ast::SetExpr> Parser::parse_set_primary() {
    if (peek_keyword("SELECT")) {
        VYK_ASSIGN(auto select, parse_select());
        return ast::SetExpr{std::move(select)};
    }
    if (peek_keyword("VALUES")) {
        VYK_ASSIGN(auto values, parse_values());
        return ast::SetExpr{std::move(values)};
    }
    // A parenthesized operand is a full query, so "(SELECT ... ORDER BY x LIMIT 1) UNION ..."
    // keeps its own ORDER BY and LIMIT inside the QueryBody.
    if (consume(TokenKind::LParen)) {
        VYK_ASSIGN(auto query, parse_query());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        return ast::SetExpr{ast::QueryBody{std::move(query)}};
    }
    return expected("SELECT, VALUES, or a subquery in the query body");
}

Result<ast::Select> Parser::parse_select() {
    VYK_TRY(expect_keyword("SELECT"));
    ast::Select select;
    // ALL is only consumed when DISTINCT is absent, and it leaves distinct false.
    select.distinct = parse_keyword("DISTINCT");
    if (!select.distinct) parse_keyword("ALL");
    VYK_ASSIGN(select.projection, parse_comma_separated(&Parser::parse_select_item));
    // Clauses are tried in the fixed order FROM, WHERE, GROUP BY, HAVING, and each is optional. A
    // clause written out of order ends the SELECT and is left for the caller.
    if (parse_keyword("FROM")) {
        VYK_ASSIGN(select.from, parse_from_list());
    }
    if (parse_keyword("WHERE")) {
        VYK_ASSIGN(select.selection, parse_expr());
    }
    if (parse_keywords({"GROUP", "BY"})) {
        VYK_ASSIGN(select.group_by, parse_group_by());
    }
    if (parse_keyword("HAVING")) {
        VYK_ASSIGN(select.having, parse_expr());
    }
    return select;
}

Result<ast::Values> Parser::parse_values() {
    VYK_TRY(expect_keyword("VALUES"));
    ast::Values values;
    do {
        VYK_TRY(expect(TokenKind::LParen, "("));
        std::vector<ast::Expr> row;
        // An empty row "()" is accepted and yields a zero-width row.
        if (!peek_kind(TokenKind::RParen)) {
            // The rows of a VALUES list mostly have one width.
            if (!values.rows.empty()) row.reserve(values.rows.back().size());
            do {
                VYK_ASSIGN(const bool taken, parse_lone_value(row));
                // continue in a do-while jumps to the loop condition, so the comma check still
                // runs after parse_lone_value has handled the item itself.
                if (taken) continue;
                VYK_ASSIGN(auto item, parse_expr());
                row.push_back(std::move(item));
            } while (consume(TokenKind::Comma));
        }
        VYK_TRY(expect(TokenKind::RParen, ")"));
        values.rows.push_back(std::move(row));
    } while (consume(TokenKind::Comma));
    return values;
}

Result<ast::SelectItem> Parser::parse_select_item() {
    // A bare * is checked first. A qualified form such as t.* is then detected by lookahead,
    // before it can be parsed as an expression.
    if (consume(TokenKind::Star)) return ast::SelectItem{ast::Wildcard{}};
    if (peek_qualified_wildcard()) {
        VYK_ASSIGN(auto qualifier, parse_qualified_wildcard());
        return ast::SelectItem{ast::QualifiedWildcard{std::move(qualifier)}};
    }
    VYK_ASSIGN(auto expr, parse_expr());
    VYK_ASSIGN(auto alias, parse_optional_alias());
    if (alias) return ast::SelectItem{ast::ExprWithAlias{std::move(expr), std::move(*alias)}};
    return ast::SelectItem{ast::UnnamedExpr{std::move(expr)}};
}

Result<ast::GroupBy> Parser::parse_group_by() {
    // GROUP BY ALL yields the flag and an empty expression list.
    if (parse_keyword("ALL")) return ast::GroupBy{true, {}};
    VYK_ASSIGN(auto exprs, parse_expr_list());
    return ast::GroupBy{false, std::move(exprs)};
}

Result<std::vector<ast::OrderByExpr>> Parser::parse_order_by_list() {
    return parse_comma_separated(&Parser::parse_order_by_expr);
}

Result<ast::OrderByExpr> Parser::parse_order_by_expr() {
    VYK_ASSIGN(auto expr, parse_expr());
    // asc and nulls_first stay empty when not written, so an unspecified direction stays distinct
    // from an explicit ASC.
    ast::OrderByExpr item{std::move(expr), std::nullopt, std::nullopt};
    if (parse_keyword("ASC")) {
        item.asc = true;
    } else if (parse_keyword("DESC")) {
        item.asc = false;
    }
    if (parse_keywords({"NULLS", "FIRST"})) {
        item.nulls_first = true;
    } else if (parse_keywords({"NULLS", "LAST"})) {
        item.nulls_first = false;
    }
    return item;
}

Result<std::vector<ast::TableWithJoins>> Parser::parse_from_list() {
    return parse_comma_separated(&Parser::parse_table_with_joins);
}

Result<ast::TableWithJoins> Parser::parse_table_with_joins() {
    VYK_ASSIGN(auto relation, parse_table_factor());
    ast::TableWithJoins result{std::move(relation), {}};
    for (;;) {
        // NATURAL is read before the join kind so parse_join_kind can refuse CROSS and APPLY after
        // it.
        bool natural = parse_keyword("NATURAL");
        VYK_ASSIGN(auto kind, parse_join_kind(natural));
        // No join keyword ends the list and leaves the next token for the caller.
        if (!kind) return result;
        VYK_ASSIGN(auto joined, parse_table_factor());
        // CROSS JOIN, CROSS APPLY and OUTER APPLY never read ON or USING; they keep
        // JoinNoConstraint.
        bool takes_constraint = *kind != ast::JoinKind::Cross && *kind != ast::JoinKind::CrossApply &&
                                *kind != ast::JoinKind::OuterApply;
        ast::JoinConstraint constraint{ast::JoinNoConstraint{}};
        if (takes_constraint) {
            VYK_ASSIGN(constraint, parse_join_constraint(natural));
        }
        result.joins.push_back({std::move(joined), {*kind, std::move(constraint)}});
    }
}

// The join keywords up to and including JOIN (or APPLY); nothing when the
// next words start no join. After NATURAL a join must follow.
Result<std::optional<ast::JoinKind>> Parser::parse_join_kind(bool natural) {
    using ast::JoinKind;
    if (!natural) {
        // The CROSS and APPLY forms are tried only without NATURAL, so "NATURAL CROSS JOIN"
        // reaches the error below.
        if (parse_keywords({"CROSS", "JOIN"})) return JoinKind::Cross;
        if (parse_keywords({"CROSS", "APPLY"})) return JoinKind::CrossApply;
        if (parse_keywords({"OUTER", "APPLY"})) return JoinKind::OuterApply;
    }
    if (parse_keyword("JOIN") || parse_keywords({"INNER", "JOIN"})) return JoinKind::Inner;
    // One pass for LEFT and one for RIGHT share the OUTER, SEMI and ANTI patterns; `left` picks
    // the resulting kind.
    for (bool left : {true, false}) {
        std::string_view side = left ? "LEFT" : "RIGHT";
        if (parse_keywords({side, "JOIN"}) || parse_keywords({side, "OUTER", "JOIN"})) {
            return left ? JoinKind::LeftOuter : JoinKind::RightOuter;
        }
        if (parse_keywords({side, "SEMI", "JOIN"})) return left ? JoinKind::LeftSemi : JoinKind::RightSemi;
        if (parse_keywords({side, "ANTI", "JOIN"})) return left ? JoinKind::LeftAnti : JoinKind::RightAnti;
    }
    if (parse_keywords({"FULL", "JOIN"}) || parse_keywords({"FULL", "OUTER", "JOIN"})) return JoinKind::FullOuter;
    // NATURAL has already been consumed, so returning nothing here would lose it; an error is
    // reported instead.
    if (natural) return expected("a join type after NATURAL");
    return std::nullopt;
}

Result<ast::JoinConstraint> Parser::parse_join_constraint(bool natural) {
    // A natural join reads no ON or USING, so "NATURAL JOIN b ON ..." leaves ON to the caller.
    if (natural) return ast::JoinConstraint{ast::JoinNatural{}};
    if (parse_keyword("ON")) {
        VYK_ASSIGN(auto expr, parse_expr());
        return ast::JoinConstraint{ast::JoinOn{std::move(expr)}};
    }
    if (parse_keyword("USING")) {
        VYK_ASSIGN(auto columns, parse_parenthesized_identifiers());
        return ast::JoinConstraint{ast::JoinUsing{std::move(columns)}};
    }
    // A missing ON or USING is not an error here; "a JOIN b" yields JoinNoConstraint.
    return ast::JoinConstraint{ast::JoinNoConstraint{}};
}

// A table name, (subquery) or (joined tables), each with an optional alias.
Result<ast::TableFactor> Parser::parse_table_factor() {
    DepthExit level{*this};
    VYK_TRY(enter());
    if (consume(TokenKind::LParen)) {
        // SELECT, WITH or VALUES after "(" marks a derived table: "(SELECT 1) t" gives Derived
        // with alias t, while "(a JOIN b)" gives NestedJoin.
        if (peek_query_start()) {
            VYK_ASSIGN(auto query, parse_query());
            VYK_TRY(expect(TokenKind::RParen, ")"));
            VYK_ASSIGN(auto alias, parse_optional_alias());
            return ast::TableFactor{ast::Derived{std::move(query), std::move(alias)}};
        }
        VYK_ASSIGN(auto join, parse_table_with_joins());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        VYK_ASSIGN(auto alias, parse_optional_alias());
        return ast::TableFactor{ast::NestedJoin{std::move(join), std::move(alias)}};
    }
    // A reserved word is refused as a table name, so "FROM WHERE" reports an error instead of
    // reading WHERE as a table.
    if (!peek_kind(TokenKind::Word) || is_reserved(peek())) return expected("a table name");
    VYK_ASSIGN(auto name, parse_object_name());
    VYK_ASSIGN(auto alias, parse_optional_alias());
    return ast::TableFactor{ast::Table{std::move(name), std::move(alias)}};
}

}  // namespace vyk::sql
