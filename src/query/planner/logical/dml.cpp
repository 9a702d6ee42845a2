// INSERT, UPDATE and DELETE. Their expressions see no alias; whether a value
// is a literal is checked by the physical planner.
#include "query/parser/printer.hpp"
#include "query/planner/logical/expr_planner.hpp"
#include "query/planner/logical/statements.hpp"

namespace vyk::sql {

namespace {

// An absent WHERE plans to an empty optional; a present one is planned with an empty alias map, so
// each identifier in it becomes a plain column.
Result<std::optional<LogicalExpr>> plan_selection(const std::optional<ast::Expr>& selection) {
    if (!selection) return std::nullopt;
    AliasMap no_aliases;
    VYK_ASSIGN(auto predicate, plan_expr(no_aliases, *selection));
    return predicate;
}

// The column an assignment names, unquoted; a tuple or qualified target
// keeps its SQL text, which names no column.
std::string assigned_column(const ast::AssignmentTarget& target) {
    // Only a single target with a single part counts as a plain column: SET a = 1 gives "a", while
    // SET t.a = 1 or a tuple target gives the target's printed text.
    if (target.names.size() == 1 && target.names[0].parts.size() == 1) return target.names[0].parts[0].value;
    return to_sql(target);
}

}  // namespace

Result<LogicalPlan> plan_insert(const ast::Insert& insert) {
    // The plan starts with the table's printed name and the listed column names in their written
    // order; an empty column list stays empty.
    LogicalPlan::Insert plan{to_sql(insert.table), {}, {}};
    for (const ast::Ident& column : insert.columns) plan.columns.push_back(column.value);
    if (!insert.source) {
        return fail(err::SqlNotSupported{"INSERT without VALUES", "INSERT INTO ... VALUES (...) is required"});
    }
    const ast::Query& source = **insert.source;
    // Only a VALUES body is accepted; a SELECT or any other query body used as the source is
    // refused.
    const auto* values = std::get_if<ast::Values>(&source.body.node);
    if (!values) {
        return fail(err::SqlNotSupported{"INSERT with SELECT", "Only INSERT INTO ... VALUES (...) is supported"});
    }
    // Dropping these would insert rows the statement did not ask for.
    if (source.with || !source.order_by.empty() || source.limit || source.offset) {
        return fail(err::SqlNotSupported{"INSERT ... VALUES with WITH, ORDER BY, LIMIT or OFFSET",
                                         "Only INSERT INTO ... VALUES (...) is supported"});
    }
    AliasMap no_aliases;
    // Rows are reserved up front and planned in order, and the first value that fails to plan
    // aborts the whole insert.
    plan.rows.reserve(values->rows.size());
    for (const std::vector<ast::Expr>& row : values->rows) {
        std::vector<LogicalExpr> planned;
        planned.reserve(row.size());
        for (const ast::Expr& value : row) {
            // Most values are literals: planned straight, as plan_expr would.
            if (const auto* literal = std::get_if<ast::Literal>(&value.node)) {
                // Literal values skip the ExprPlanner and its alias budget; a number that cannot
                // be typed fails the insert here.
                VYK_ASSIGN(LiteralValue planned_literal, plan_literal(literal->value));
                planned.push_back({LogicalExpr::Literal{std::move(planned_literal)}});
                continue;
            }
            // Any other value, such as 1 + 2 or a function call, goes through plan_expr with no
            // aliases and a fresh budget of its own.
            VYK_ASSIGN(auto expr, plan_expr(no_aliases, value));
            planned.push_back(std::move(expr));
        }
        plan.rows.push_back(std::move(planned));
    }
    return LogicalPlan{std::move(plan)};
}

Result<LogicalPlan> plan_update(const ast::Update& update) {
    // UPDATE ... FROM and joins on the target table would widen the rows being updated, so both
    // are refused.
    if (!update.from.empty()) {
        return fail(err::SqlNotSupported{"UPDATE ... FROM", "Update one table and choose its rows with WHERE"});
    }
    if (!update.table.joins.empty()) {
        return fail(err::SqlNotSupported{"UPDATE with JOIN", "Update one table and choose its rows with WHERE"});
    }
    LogicalPlan::Update plan{to_sql(update.table.relation), {}, std::nullopt};
    AliasMap no_aliases;
    // Assignments are planned in the order written; a column assigned twice is kept twice, not
    // merged.
    for (const ast::Assignment& assignment : update.assignments) {
        VYK_ASSIGN(auto value, plan_expr(no_aliases, assignment.value));
        plan.assignments.push_back({assigned_column(assignment.target), std::move(value)});
    }
    // The WHERE clause is planned after the assignments, so an error in an assignment is the one
    // reported first.
    VYK_ASSIGN(plan.selection, plan_selection(update.selection));
    return LogicalPlan{std::move(plan)};
}

Result<LogicalPlan> plan_delete(const ast::Delete& del) {
    // DELETE accepts at most one table and refuses any join on it.
    if (del.from.size() > 1) {
        return fail(err::SqlNotSupported{"DELETE from several tables", "Delete from one table per statement"});
    }
    if (!del.from.empty() && !del.from[0].joins.empty()) {
        return fail(err::SqlNotSupported{"DELETE with JOIN", "Delete from one table and choose its rows with WHERE"});
    }
    // With an empty FROM list, the table name is left as an empty string.
    LogicalPlan::Delete plan{del.from.empty() ? std::string() : to_sql(del.from[0].relation), std::nullopt};
    VYK_ASSIGN(plan.selection, plan_selection(del.selection));
    return LogicalPlan{std::move(plan)};
}

}  // namespace vyk::sql
