// SELECT planning. The plan, from the root down, is Limit > Sort >
// Projection > Aggregate > Filter > the join chain or scan, each present
// only when the query asks for it.
//
// An alias of the SELECT list stands for its expression in WHERE, GROUP BY
// and ORDER BY, and in the items after its own; an item never sees its own
// alias or a later one. Where the schemas of the tables are known, a name
// that is a column of the FROM clause is that column in the list, WHERE and
// GROUP BY, whatever alias shares it; in ORDER BY the alias wins.
#include <algorithm>
#include <array>

#include "common/overloaded.hpp"
#include "query/parser/debug.hpp"
#include "query/parser/parser.hpp"
#include "query/parser/printer.hpp"
#include "query/planner/logical/expr_planner.hpp"
#include "query/planner/logical/statements.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

// Views may be defined over views, this many deep; and one statement may
// expand this many views in all (a view naming another twice doubles the
// count with each level).
constexpr size_t kMaxViewDepth = 16;
constexpr size_t kMaxViewExpansions = 1000;

const ast::Expr& unwrap_nested(const ast::Expr& expr) {
    const ast::Expr* e = &expr;
    while (const auto* nested = std::get_if<ast::Nested>(&e->node)) e = &*nested->expr;
    return *e;
}

Result<std::optional<AggregateExpr>> extract_aggregate_with(ExprPlanner& planner, const ast::Expr& expr,
                                                            std::optional<std::string> alias) {
    const auto* call = std::get_if<ast::Function>(&unwrap_nested(expr).node);
    if (!call) return std::nullopt;
    const std::optional<AggregateFunction> func = aggregate_function_named(to_upper(to_sql(call->name)));
    if (!func) return std::nullopt;
    if (std::holds_alternative<ast::SubqueryArg>(call->args)) {
        return fail(err::NotImplemented{"Subquery function arguments"});
    }
    LogicalExpr arg = LogicalExpr::literal(LiteralValue::int32(1));  // COUNT(*) counts ones
    if (const auto* list = std::get_if<ast::ArgList>(&call->args)) {
        if (list->distinct) {
            return fail(err::SqlNotSupported{"DISTINCT inside an aggregate call",
                                             "Group by the column in an inner query instead"});
        }
        if (!list->args.empty()) {
            const ast::FunctionArg& first = list->args.front();
            if (first.name) {
                return fail(err::SqlNotSupported{"Named argument in an aggregate call",
                                                 "Pass the aggregated expression without a name"});
            }
            if (const auto* value = std::get_if<ast::Box<ast::Expr>>(&first.value)) {
                VYK_ASSIGN(arg, planner.plan(**value));
            }
        }
    }
    return AggregateExpr{*func, std::move(arg), std::move(alias)};
}

struct SelectItemParts {
    const ast::Expr* expr = nullptr;  // null for * and t.*
    std::optional<std::string> alias;
};

SelectItemParts parts_of(const ast::SelectItem& item) {
    if (const auto* e = std::get_if<ast::UnnamedExpr>(&item.node)) return {&e->expr, std::nullopt};
    if (const auto* e = std::get_if<ast::ExprWithAlias>(&item.node)) return {&e->expr, e->alias.value};
    return {};
}

class SelectPlanner {
public:
    SelectPlanner(AliasMap& aliases, const ViewMap* views, const MaterializedViewNames* materialized,
                  const SchemaMap* schemas, ViewExpansion& expansion)
        : aliases_(aliases), views_(views), materialized_(materialized), schemas_(schemas), expansion_(expansion) {}

    Result<LogicalPlan> plan(const ast::Query& query) {
        const auto* select = std::get_if<ast::Select>(&query.body.node);
        if (!select) return fail(err::SqlNotSupported{"Non-SELECT query body", "Only SELECT queries are supported"});
        VYK_TRY(refuse_unsupported_clauses(query, *select));
        VYK_ASSIGN(LogicalPlan plan, plan_from(select->from));
        if (schemas_) {
            ColumnNames columns;
            collect_output_columns(plan, columns);
            input_columns_ = std::move(columns);
        }
        VYK_TRY(alias_pass(*select));

        if (select->selection) {
            VYK_ASSIGN(auto predicate, full_aliases().plan(*select->selection));
            plan = {LogicalPlan::Filter{boxed(std::move(plan)), std::move(predicate)}};
        }
        std::vector<LogicalExpr> group_by;
        for (const ast::Expr& e : select->group_by.exprs) {
            VYK_ASSIGN(auto key, full_aliases().plan(e));
            group_by.push_back(std::move(key));
        }
        VYK_ASSIGN(auto aggregates, aggregate_pass(*select));
        VYK_ASSIGN(auto items, projection_pass(*select));

        const bool aggregated = !group_by.empty() || !aggregates.empty();
        // A SELECT list of aggregate calls only is the aggregate's own output.
        const bool aggregate_is_output =
            group_by.empty() && !aggregates.empty() && items.size() == aggregates.size() &&
            std::all_of(items.begin(), items.end(),
                        [](const ProjectionItem& item) { return item.expr.kind() == LogicalExpr::Kind::Function; });
        if (aggregated) {
            plan = {LogicalPlan::Aggregate{boxed(std::move(plan)), std::move(group_by), std::move(aggregates),
                                           AggregateMode::Single}};
        }
        if (!items.empty() && !aggregate_is_output) {
            plan = {LogicalPlan::Projection{boxed(std::move(plan)), std::move(items)}};
        }
        if (!query.order_by.empty()) {
            std::vector<SortKey> keys;
            for (const ast::OrderByExpr& key : query.order_by) {
                VYK_ASSIGN(auto expr, ExprPlanner(aliases_, budget_).plan(key.expr));
                keys.push_back({std::move(expr), key.asc.value_or(true), key.nulls_first.value_or(true)});
            }
            plan = {LogicalPlan::Sort{boxed(std::move(plan)), std::move(keys)}};
        }
        if (query.limit || query.offset) {
            LogicalPlan::Limit limit{boxed(std::move(plan)), kNoLimit, 0};
            if (query.limit) {
                VYK_ASSIGN(limit.limit, parse_limit_value(*query.limit));
            }
            if (query.offset) {
                VYK_ASSIGN(limit.offset, parse_limit_value(*query.offset));
            }
            plan = {std::move(limit)};
        }
        return plan;
    }

private:
    // Clauses that planning would otherwise have to drop, changing the
    // answer.
    static Status refuse_unsupported_clauses(const ast::Query& query, const ast::Select& select) {
        if (query.with) {
            return fail(err::SqlNotSupported{"WITH clause (common table expressions)",
                                             "Write the subquery's tables into the query, or define a view"});
        }
        if (select.distinct) {
            return fail(err::SqlNotSupported{"SELECT DISTINCT", "Use GROUP BY on the selected columns instead"});
        }
        if (select.having) {
            return fail(err::SqlNotSupported{"HAVING clause", "Filter the rows with WHERE before grouping"});
        }
        return {};
    }

    // A planner that sees every alias of the list, except where a column of
    // the FROM clause has the same name: for the list itself, WHERE and
    // GROUP BY, a name is the column when there is one. ORDER BY names the
    // list's outputs, so there an alias wins.
    ExprPlanner full_aliases() { return ExprPlanner(aliases_, budget_, columns()); }

    const ColumnNames* columns() const { return input_columns_ ? &*input_columns_ : nullptr; }

    // The lower-cased names of the columns `plan` outputs, as far as the
    // schemas tell (a table unknown to them adds none).
    void collect_output_columns(const LogicalPlan& plan, ColumnNames& out) const {
        using L = LogicalPlan;
        std::visit(Overloaded{
                       [&](const L::TableScan& n) {
                           // An ambiguous name adds none; its scan is refused.
                           const Result<columnar::SchemaRef> schema = lookup_table_schema(*schemas_, n.table_name);
                           if (schema && *schema) {
                               for (const columnar::FieldRef& field : (*schema)->fields())
                                   out.insert(to_lower(field->name()));
                           }
                       },
                       [&](const L::Projection& n) {
                           for (const ProjectionItem& item : n.exprs)
                               if (item.alias) out.insert(to_lower(*item.alias));
                       },
                       [&](const L::Join& n) {
                           collect_output_columns(*n.left, out);
                           collect_output_columns(*n.right, out);
                       },
                       [&](const L::Aggregate& n) {
                           for (const LogicalExpr& key : n.group_by)
                               if (const auto* column = key.as<LogicalExpr::Column>()) out.insert(to_lower(column->name));
                           for (const AggregateExpr& a : n.aggregates)
                               if (a.alias) out.insert(to_lower(*a.alias));
                       },
                       [&](const L::Filter& n) { collect_output_columns(*n.input, out); },
                       [&](const L::Sort& n) { collect_output_columns(*n.input, out); },
                       [&](const L::Limit& n) { collect_output_columns(*n.input, out); },
                       [](const auto&) {},
                   },
                   plan.node);
    }

    Status alias_pass(const ast::Select& select) {
        aliases_.write([](auto& map) { map.clear(); });
        for (const ast::SelectItem& item : select.projection) {
            const auto* aliased = std::get_if<ast::ExprWithAlias>(&item.node);
            if (!aliased) {
                alias_exprs_.emplace_back();
                continue;
            }
            VYK_ASSIGN(auto expr, full_aliases().plan(aliased->expr));
            aliases_.write([&](auto& map) { map.insert_or_assign(aliased->alias.value, expr); });
            alias_exprs_.push_back(std::move(expr));
        }
        return {};
    }

    // Runs `fn(planner, item parts)` over the items that have an expression,
    // each with a planner that sees the aliases of the earlier items only.
    template <class Fn>
    Status for_each_item(const ast::Select& select, Fn&& fn) {
        AliasMap earlier;
        for (size_t i = 0; i < select.projection.size(); ++i) {
            SelectItemParts parts = parts_of(select.projection[i]);
            if (parts.expr) {
                ExprPlanner planner(earlier, budget_, columns());
                VYK_TRY(fn(planner, parts));
            }
            if (parts.alias) {
                earlier.write([&](auto& map) { map.insert_or_assign(*parts.alias, *alias_exprs_[i]); });
            }
        }
        return {};
    }

    Result<std::vector<AggregateExpr>> aggregate_pass(const ast::Select& select) {
        std::vector<AggregateExpr> aggregates;
        VYK_TRY(for_each_item(select, [&](ExprPlanner& planner, const SelectItemParts& parts) -> Status {
            VYK_ASSIGN(auto aggregate, extract_aggregate_with(planner, *parts.expr, parts.alias));
            if (aggregate) aggregates.push_back(*std::move(aggregate));
            return {};
        }));
        return aggregates;
    }

    Result<std::vector<ProjectionItem>> projection_pass(const ast::Select& select) {
        for (const ast::SelectItem& item : select.projection) {
            if (std::holds_alternative<ast::QualifiedWildcard>(item.node)) {
                return fail(err::NotImplemented{"Unsupported SELECT item: " + debug_string(item)});
            }
        }
        std::vector<ProjectionItem> items;
        VYK_TRY(for_each_item(select, [&](ExprPlanner& planner, const SelectItemParts& parts) -> Status {
            VYK_ASSIGN(auto expr, planner.plan(*parts.expr));
            std::optional<std::string> name = parts.alias;
            if (!name) {
                if (const auto* column = expr.as<LogicalExpr::Column>()) name = column->name;
            }
            items.push_back({std::move(expr), std::move(name)});
            return {};
        }));
        return items;
    }

    Result<LogicalPlan> plan_from(const std::vector<ast::TableWithJoins>& from) {
        if (from.empty()) return fail(err::Schema{"FROM clause is required"});
        if (from.size() > 1) {
            return fail(err::SqlNotSupported{"Multiple tables in FROM clause", "Use JOIN syntax or separate queries"});
        }
        const auto* table = std::get_if<ast::Table>(&from[0].relation.node);
        if (!table) return fail(err::SqlNotSupported{"Complex table expressions", "Use simple table names only"});
        VYK_ASSIGN(LogicalPlan plan, plan_table(*table));
        for (const ast::Join& join : from[0].joins) {
            VYK_ASSIGN(plan, plan_join(std::move(plan), join));
        }
        return plan;
    }

    Result<LogicalPlan> plan_join(LogicalPlan left, const ast::Join& join) {
        const auto* table = std::get_if<ast::Table>(&join.relation.node);
        if (!table) {
            return fail(err::SqlNotSupported{"Complex JOIN table expressions", "Use simple table names in JOIN clauses"});
        }
        VYK_ASSIGN(LogicalPlan right, plan_table(*table));
        JoinType type;
        switch (join.op.kind) {
        case ast::JoinKind::Inner: type = JoinType::Inner; break;
        case ast::JoinKind::LeftOuter: type = JoinType::Left; break;
        case ast::JoinKind::RightOuter: type = JoinType::Right; break;
        case ast::JoinKind::Cross: type = JoinType::Cross; break;
        default:
            return fail(err::SqlNotSupported{"JOIN type: " + debug_string(join.op),
                                             "Supported: INNER, LEFT, RIGHT, CROSS JOIN"});
        }
        LogicalExpr on = LogicalExpr::literal(LiteralValue::boolean(true));
        if (type != JoinType::Cross) {
            VYK_ASSIGN(on, plan_join_condition(join.op.constraint));
        }
        return LogicalPlan{LogicalPlan::Join{boxed(std::move(left)), boxed(std::move(right)), std::move(on), type}};
    }

    Result<LogicalExpr> plan_join_condition(const ast::JoinConstraint& constraint) {
        if (const auto* on = std::get_if<ast::JoinOn>(&constraint.node)) return full_aliases().plan(on->expr);
        if (std::holds_alternative<ast::JoinUsing>(constraint.node)) {
            return fail(err::SqlNotSupported{"JOIN USING clause", "Use ON clause instead (e.g., ON a.id = b.id)"});
        }
        if (std::holds_alternative<ast::JoinNatural>(constraint.node)) {
            return fail(err::SqlNotSupported{"NATURAL JOIN", "Use explicit ON clause instead"});
        }
        return fail(err::Schema{"JOIN requires ON condition"});
    }

    // A table name: the query of the plain view it names, else a scan of
    // the table or materialized view of that name. A plain view's columns
    // are qualified by the name as the statement wrote it, as a scan's are.
    Result<LogicalPlan> plan_table(const ast::Table& table) {
        std::string name = to_sql(table.name);
        std::optional<std::string> alias;
        if (table.alias) alias = table.alias->value;
        if (views_ || materialized_) {
            VYK_ASSIGN(const std::optional<NamedRelation> relation,
                       resolve_relation(schemas_, views_, materialized_, name));
            if (relation && relation->view_query) {
                VYK_ASSIGN(LogicalPlan plan, plan_view(to_lower(name), *relation->view_query));
                name_relation(plan, alias.value_or(name));
                return plan;
            }
        }
        return LogicalPlan{LogicalPlan::TableScan{std::move(name), {}, {}, std::nullopt, std::move(alias)}};
    }

    // Makes `relation` the name that qualifies the output columns of a
    // view's plan: on its SELECT list, or on the scan of a view that has
    // none (SELECT * FROM t). The output of a view ending in an aggregate
    // is unqualified.
    static void name_relation(LogicalPlan& plan, const std::string& relation) {
        LogicalPlan* node = &plan;
        for (;;) {
            if (auto* sort = node->as<LogicalPlan::Sort>()) {
                node = sort->input.get();
            } else if (auto* limit = node->as<LogicalPlan::Limit>()) {
                node = limit->input.get();
            } else if (auto* filter = node->as<LogicalPlan::Filter>()) {
                node = filter->input.get();
            } else {
                break;
            }
        }
        if (auto* projection = node->as<LogicalPlan::Projection>()) projection->relation = relation;
        if (auto* scan = node->as<LogicalPlan::TableScan>()) scan->alias = relation;
    }

    Result<LogicalPlan> plan_view(const std::string& view, const std::string& definition) {
        std::vector<std::string>& chain = expansion_.chain;
        if (std::find(chain.begin(), chain.end(), view) != chain.end()) {
            return fail(err::Schema{"View '" + view + "' is defined over itself"});
        }
        if (chain.size() >= kMaxViewDepth) {
            return fail(err::SqlNotSupported{"Views nested more than " + std::to_string(kMaxViewDepth) + " deep",
                                             "Define the view over tables or shallower views"});
        }
        if (++expansion_.count > kMaxViewExpansions) {
            return fail(err::SqlNotSupported{"More than " + std::to_string(kMaxViewExpansions) +
                                                 " view expansions in one statement",
                                             "Define the views over tables or fewer views"});
        }
        VYK_ASSIGN(auto statements, parse_sql(definition));
        if (statements.size() != 1 || !std::holds_alternative<ast::Query>(statements[0].node)) {
            return fail(err::SqlNotSupported{"View '" + view + "' whose definition is not one query",
                                             "Define views as one SELECT query"});
        }
        chain.push_back(view);
        AliasMap view_aliases;
        Result<LogicalPlan> plan =
            plan_select(std::get<ast::Query>(statements[0].node), view_aliases, views_, materialized_, schemas_,
                        expansion_);
        chain.pop_back();
        return plan;
    }

    AliasMap& aliases_;
    const ViewMap* views_;
    const MaterializedViewNames* materialized_;
    const SchemaMap* schemas_;
    ViewExpansion& expansion_;
    // The columns of the FROM clause, when the schemas are known.
    std::optional<ColumnNames> input_columns_;
    AliasBudget budget_;
    // Per SELECT item, the expression its alias stands for (absent for an
    // item without alias).
    std::vector<std::optional<LogicalExpr>> alias_exprs_;
};

}  // namespace

Result<LogicalPlan> plan_select(const ast::Query& query, AliasMap& aliases, const ViewMap* views,
                                const MaterializedViewNames* materialized, const SchemaMap* schemas,
                                ViewExpansion& expansion) {
    return SelectPlanner(aliases, views, materialized, schemas, expansion).plan(query);
}

Result<std::optional<AggregateExpr>> extract_aggregate(const AliasMap& aliases, const ast::Expr& expr,
                                                       std::optional<std::string> alias) {
    AliasBudget budget;
    ExprPlanner planner(aliases, budget);
    return extract_aggregate_with(planner, expr, std::move(alias));
}

Result<std::uint64_t> parse_limit_value(const ast::Expr& expr) {
    const auto* literal = std::get_if<ast::Literal>(&expr.node);
    const auto* number = literal ? std::get_if<ast::Number>(&literal->value.node) : nullptr;
    if (!number) return fail(err::NotImplemented{"Non-literal LIMIT/OFFSET expression: " + debug_string(expr)});
    const std::optional<std::uint64_t> value = read_decimal<std::uint64_t>(number->text);
    if (!value) return fail(err::Schema{"LIMIT/OFFSET value must be a positive integer, got: " + number->text});
    return *value;
}

}  // namespace vyk::sql
