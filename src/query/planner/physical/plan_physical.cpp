// plan_physical: one logical node at a time, children first (left before
// right), each answering its physical node together with the scope of its
// output columns, against which its parent resolves column references.
#include "query/planner/physical/plan_physical.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "query/planner/physical/expressions.hpp"
#include "query/planner/physical/scope.hpp"
#include "query/planner/text_form.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

struct Planned {
    PhysicalPlan plan;
    Scope scope;
};

// The names a qualifier may give a scan's columns: its alias when it has
// one (so that in a self-join the unaliased side alone is named by the
// table's name), else its table name without quotes and that name's last
// part (t for s.t).
std::vector<std::string> scan_qualifiers(const LogicalPlan::TableScan& scan) {
    std::vector<std::string> qualifiers;
    if (scan.alias) return {*scan.alias};
    std::string table = scan.table_name;
    std::erase_if(table, [](char c) { return c == '"' || c == '`'; });
    qualifiers.push_back(table);
    if (const size_t dot = table.rfind('.'); dot != std::string::npos) qualifiers.push_back(table.substr(dot + 1));
    return qualifiers;
}

// The name of an output column that has none of its own.
std::string column_name(std::uint64_t i) { return "col_" + std::to_string(i); }

std::string aggregate_name(const AggregateExpr& aggregate) {
    return aggregate.alias ? *aggregate.alias : "agg_" + std::string(debug_name(aggregate.func));
}

bool counts_rows(const AggregateExpr& aggregate) {
    const auto* literal = aggregate.arg.as<LogicalExpr::Literal>();
    return aggregate.func == AggregateFunction::Count && literal && literal->value.kind() != LiteralValue::Kind::Null;
}

// The aggregate whose output a projection reads: directly below it, or
// below limits that LimitPushdown moved between them and filters over its
// output that PredicatePushdown moved there.
std::optional<AggregateOutputs> aggregate_below(const LogicalPlan& input) {
    const LogicalPlan* node = &input;
    for (;;) {
        if (const auto* limit = node->as<LogicalPlan::Limit>()) {
            node = limit->input.get();
        } else if (const auto* filter = node->as<LogicalPlan::Filter>()) {
            node = filter->input.get();
        } else {
            break;
        }
    }
    const auto* aggregate = node->as<LogicalPlan::Aggregate>();
    if (!aggregate) return std::nullopt;
    return AggregateOutputs{aggregate->aggregates, aggregate->group_by.size()};
}

class PhysicalPlanner {
public:
    explicit PhysicalPlanner(const SchemaMap& schemas) : schemas_(schemas) {}

    Result<Planned> plan(LogicalPlan node) {
        using L = LogicalPlan;
        return std::visit(
            Overloaded{
                [&](L::TableScan& n) { return plan_scan(n); },
                [&](L::Projection& n) { return plan_projection(n); },
                [&](L::Filter& n) { return plan_filter(n); },
                [&](L::Aggregate& n) { return plan_aggregate(n); },
                [&](L::Join& n) { return plan_join(n); },
                [&](L::Sort& n) { return plan_sort(n); },
                [&](L::Limit& n) -> Result<Planned> {
                    VYK_ASSIGN(Planned input, plan(std::move(*n.input)));
                    return Planned{{PhysicalPlan::Limit{boxed(std::move(input.plan)), n.limit, n.offset}},
                                   std::move(input.scope)};
                },
                [&](L::Insert& n) { return plan_insert(n); },
                [&](L::Update& n) { return plan_update(n); },
                [&](L::Delete& n) -> Result<Planned> {
                    VYK_ASSIGN(auto selection, plan_selection(n.table_name, n.selection));
                    return Planned{{PhysicalPlan::Delete{std::move(n.table_name), std::move(selection)}}, {}};
                },
                [&](auto& statement) -> Result<Planned> { return Planned{{std::move(statement)}, {}}; },
            },
            node.node);
    }

private:
    Result<Planned> plan_scan(LogicalPlan::TableScan& scan) {
        VYK_ASSIGN(const columnar::SchemaRef schema, lookup_table_schema(schemas_, scan.table_name));
        if (!schema) return fail(err::TableNotFound{scan.table_name});
        Scope scope;
        const std::vector<std::string> qualifiers = scan_qualifiers(scan);
        const std::uint64_t source = next_source_++;
        for (const columnar::FieldRef& field : schema->fields()) scope.push_back({field->name(), qualifiers, source});
        PhysicalPlan::TableScan physical{std::move(scan.table_name), {}, std::move(scan.files), std::nullopt};
        if (scan.filter) {
            VYK_ASSIGN(physical.filter, convert_expr(*scan.filter, scope));
        }
        return Planned{{std::move(physical)}, std::move(scope)};
    }

    Result<Planned> plan_projection(LogicalPlan::Projection& projection) {
        const std::optional<AggregateOutputs> aggregates = aggregate_below(*projection.input);
        VYK_ASSIGN(Planned input, plan(std::move(*projection.input)));
        return project(projection, std::move(input), aggregates ? &*aggregates : nullptr);
    }

    // The projection over the planned input. The columns of a projection
    // that names its relation (a view's) are that relation's alone; others
    // pass a column through with its qualifiers.
    Result<Planned> project(LogicalPlan::Projection& projection, Planned input, const AggregateOutputs* aggregates) {
        std::vector<ProjectionItem>& items = projection.exprs;
        PhysicalPlan::Projection physical{{}, {}, nullptr};
        Scope scope;
        const std::uint64_t relation_source = projection.relation ? next_source_++ : 0;
        for (ProjectionItem& item : items) {
            VYK_ASSIGN(PhysicalExpr expr, convert_item(item, input.scope, aggregates));
            const std::uint64_t j = physical.exprs.size();
            OutputColumn column{item.alias.value_or(column_name(j)), {}, 0};
            // A column passed through keeps its qualifiers under its own name.
            if (projection.relation) {
                column.qualifiers = {*projection.relation};
                column.source = relation_source;
            } else if (const auto* passed = expr.as<PhysicalExpr::Column>()) {
                const OutputColumn& source = input.scope[passed->index];
                if (to_lower(source.name) == to_lower(column.name)) {
                    column.qualifiers = source.qualifiers;
                    column.source = source.source;
                }
            }
            scope.push_back(std::move(column));
            physical.exprs.push_back(std::move(expr));
            physical.names.push_back(std::move(item.alias));
        }
        physical.input = boxed(std::move(input.plan));
        return Planned{{std::move(physical)}, std::move(scope)};
    }

    // A call of an aggregate reads the aggregate's column: the one computing
    // the same function of the same argument, else the one of the same alias.
    static Result<PhysicalExpr> convert_item(const ProjectionItem& item, const Scope& scope,
                                             const AggregateOutputs* aggregates) {
        if (const auto* call = item.expr.as<LogicalExpr::Function>(); call && aggregates && item.alias &&
                                                                      !aggregates->position_of(*call)) {
            if (std::optional<std::uint64_t> position = aggregates->position_of(*item.alias)) {
                return PhysicalExpr::column(*position);
            }
        }
        return convert_expr(item.expr, scope, aggregates);
    }

    Result<Planned> plan_filter(LogicalPlan::Filter& filter) {
        VYK_ASSIGN(Planned input, plan(std::move(*filter.input)));
        VYK_ASSIGN(PhysicalExpr predicate, convert_expr(filter.predicate, input.scope));
        if (auto* scan = input.plan.as<PhysicalPlan::TableScan>(); scan && !scan->filter) {
            scan->filter = std::move(predicate);
            return input;
        }
        return Planned{{PhysicalPlan::Filter{boxed(std::move(input.plan)), std::move(predicate)}},
                       std::move(input.scope)};
    }

    Result<Planned> plan_aggregate(LogicalPlan::Aggregate& aggregate) {
        VYK_ASSIGN(Planned input, plan(std::move(*aggregate.input)));
        PhysicalPlan::HashAggregate physical{{}, {}, nullptr, aggregate.mode};
        Scope scope;
        if (aggregate.mode == AggregateMode::Final) {
            // Over the Partial aggregate: its group columns, then one
            // partial state per aggregate, in the same order.
            if (input.scope.size() != aggregate.group_by.size() + aggregate.aggregates.size()) {
                return fail(err::NotImplemented{"Final aggregate over an input that is not its Partial aggregate"});
            }
            for (std::uint64_t i = 0; i < aggregate.group_by.size(); ++i) {
                physical.group_by.push_back(i);
                scope.push_back(input.scope[i]);
            }
            for (std::uint64_t i = 0; i < aggregate.aggregates.size(); ++i) {
                const AggregateExpr& a = aggregate.aggregates[i];
                physical.aggregates.push_back({a.alias, aggregate.group_by.size() + i, a.func, counts_rows(a)});
            }
        } else {
            for (const LogicalExpr& key : aggregate.group_by) {
                const auto* column = key.as<LogicalExpr::Column>();
                if (!column) return fail(err::NotImplemented{"GROUP BY expression not supported: " + text_form(key)});
                VYK_ASSIGN(std::uint64_t position, resolve_column(*column, input.scope));
                physical.group_by.push_back(position);
                scope.push_back(input.scope[position]);
            }
            VYK_TRY(plan_aggregate_inputs(aggregate.aggregates, input, physical.aggregates));
        }
        for (const AggregateExpr& a : aggregate.aggregates) scope.push_back({aggregate_name(a), {}, 0});
        physical.input = boxed(std::move(input.plan));
        return Planned{{std::move(physical)}, std::move(scope)};
    }

    // The input column of each aggregate. A COUNT of a literal that is not
    // NULL (COUNT(*) counts the literal 1) counts rows and reads no column.
    // Any other argument that is not a column is computed by a projection
    // placed over the input, which passes the input's columns through and
    // appends one column per distinct argument.
    Status plan_aggregate_inputs(const std::vector<AggregateExpr>& aggregates, Planned& input,
                                 std::vector<AggregateSpec>& specs) {
        const std::uint64_t width = input.scope.size();
        std::vector<PhysicalExpr> computed;
        for (const AggregateExpr& a : aggregates) {
            std::uint64_t position = 0;
            if (counts_rows(a)) {
                specs.push_back({a.alias, position, a.func, true});
                continue;
            }
            if (const auto* column = a.arg.as<LogicalExpr::Column>()) {
                VYK_ASSIGN(position, resolve_column(*column, input.scope));
            } else {
                VYK_ASSIGN(PhysicalExpr arg, convert_expr(a.arg, input.scope));
                auto found = std::find(computed.begin(), computed.end(), arg);
                position = width + static_cast<std::uint64_t>(found - computed.begin());
                if (found == computed.end()) computed.push_back(std::move(arg));
            }
            specs.push_back({a.alias, position, a.func, false});
        }
        if (computed.empty()) return {};
        PhysicalPlan::Projection projection{{}, {}, nullptr};
        for (std::uint64_t i = 0; i < width; ++i) {
            projection.exprs.push_back(PhysicalExpr::column(i));
            projection.names.push_back(input.scope[i].name);
        }
        for (PhysicalExpr& arg : computed) {
            input.scope.push_back({column_name(projection.exprs.size()), {}, 0});
            projection.exprs.push_back(std::move(arg));
            projection.names.emplace_back();
        }
        projection.input = boxed(std::move(input.plan));
        input.plan = {std::move(projection)};
        return {};
    }

    Result<Planned> plan_join(LogicalPlan::Join& join) {
        VYK_ASSIGN(Planned left, plan(std::move(*join.left)));
        VYK_ASSIGN(Planned right, plan(std::move(*join.right)));
        const std::uint64_t left_width = left.scope.size();
        Scope scope = std::move(left.scope);
        scope.insert(scope.end(), std::make_move_iterator(right.scope.begin()), std::make_move_iterator(right.scope.end()));
        std::vector<JoinKey> keys;
        VYK_TRY(extract_join_keys(join.on, scope, left_width, keys));
        return Planned{{PhysicalPlan::HashJoin{std::move(keys), boxed(std::move(left.plan)), boxed(std::move(right.plan)),
                                               join.join_type}},
                       std::move(scope)};
    }

    // The equality pairs of an ON condition: `a = b` of two columns, one of
    // each input in either order, or such pairs joined by AND.
    static Status extract_join_keys(const LogicalExpr& on, const Scope& scope, std::uint64_t left_width,
                                    std::vector<JoinKey>& keys) {
        const auto* op = on.as<LogicalExpr::BinaryOp>();
        if (!op) return fail(err::NotImplemented{"JOIN condition expression not supported: " + text_form(on)});
        if (op->op == BinaryOperator::And) {
            VYK_TRY(extract_join_keys(*op->left, scope, left_width, keys));
            return extract_join_keys(*op->right, scope, left_width, keys);
        }
        if (op->op != BinaryOperator::Eq) {
            return fail(err::NotImplemented{"JOIN condition operator not supported: " + std::string(debug_name(op->op))});
        }
        std::uint64_t positions[2];
        const LogicalExpr* operands[2] = {&*op->left, &*op->right};
        for (int i = 0; i < 2; ++i) {
            const auto* column = operands[i]->as<LogicalExpr::Column>();
            if (!column) return fail(err::NotImplemented{"Expected column reference, got: " + text_form(*operands[i])});
            VYK_ASSIGN(positions[i], resolve_column(*column, scope));
        }
        const bool first_left = positions[0] < left_width;
        const bool second_left = positions[1] < left_width;
        if (first_left == second_left) {
            return fail(err::NotImplemented{"JOIN condition does not compare a column of each input: " + text_form(on)});
        }
        // Keys written the other way round (ON b.x = a.y) pair up the same.
        const std::uint64_t left = first_left ? positions[0] : positions[1];
        const std::uint64_t right = first_left ? positions[1] : positions[0];
        keys.push_back({left, right - left_width});
        return {};
    }

    // ORDER BY over a SELECT list: each key is an output of the list when it
    // names one (an alias, an item's expression, an output's name), else a
    // column of the list's input (or an aggregate the input computes). The
    // list then carries those input columns as hidden outputs after its own,
    // the rows are sorted, and a projection keeps the list's outputs only.
    // Over anything else a key must name one of the input's columns.
    Result<Planned> plan_sort(LogicalPlan::Sort& sort) {
        auto* projection = sort.input->as<LogicalPlan::Projection>();
        if (!projection) {
            const std::optional<AggregateOutputs> aggregates = aggregate_below(*sort.input);
            VYK_ASSIGN(Planned input, plan(std::move(*sort.input)));
            std::vector<PhysicalSortKey> keys;
            for (const SortKey& key : sort.keys) {
                VYK_ASSIGN(std::uint64_t position,
                           sort_position(key.expr, input.scope, {}, aggregates ? &*aggregates : nullptr));
                keys.push_back({position, key.ascending, key.nulls_first});
            }
            return Planned{{PhysicalPlan::Sort{std::move(keys), boxed(std::move(input.plan))}}, std::move(input.scope)};
        }
        const std::optional<AggregateOutputs> aggregates = aggregate_below(*projection->input);
        std::vector<LogicalExpr> items;
        for (const ProjectionItem& item : projection->exprs) items.push_back(item.expr);
        VYK_ASSIGN(Planned below, plan(std::move(*projection->input)));
        const Scope below_scope = below.scope;
        VYK_ASSIGN(Planned projected, project(*projection, std::move(below), aggregates ? &*aggregates : nullptr));
        auto& list = *projected.plan.as<PhysicalPlan::Projection>();
        const std::uint64_t outputs = list.exprs.size();
        std::vector<PhysicalSortKey> keys;
        for (const SortKey& key : sort.keys) {
            Result<std::uint64_t> position = sort_position(key.expr, projected.scope, items, nullptr);
            if (!position) {
                Result<PhysicalExpr> column = convert_expr(key.expr, below_scope, aggregates ? &*aggregates : nullptr);
                if (!column || !column->as<PhysicalExpr::Column>()) return fail(std::move(position).error());
                auto hidden = std::find(list.exprs.begin() + outputs, list.exprs.end(), *column);
                position = static_cast<std::uint64_t>(hidden - list.exprs.begin());
                if (hidden == list.exprs.end()) {
                    list.exprs.push_back(*std::move(column));
                    list.names.emplace_back();
                }
            }
            keys.push_back({*position, key.ascending, key.nulls_first});
        }
        if (list.exprs.size() == outputs) {
            return Planned{{PhysicalPlan::Sort{std::move(keys), boxed(std::move(projected.plan))}},
                           std::move(projected.scope)};
        }
        PhysicalPlan::Projection shown{{}, {list.names.begin(), list.names.begin() + outputs}, nullptr};
        for (std::uint64_t i = 0; i < outputs; ++i) shown.exprs.push_back(PhysicalExpr::column(i));
        shown.input = boxed(PhysicalPlan{PhysicalPlan::Sort{std::move(keys), boxed(std::move(projected.plan))}});
        return Planned{{std::move(shown)}, std::move(projected.scope)};
    }

    // A sort key's position in `scope`: that of the one of `items` it
    // equals, of the column it names, or of the column of the aggregate of
    // `aggregates` (the node `scope` belongs to) it calls.
    static Result<std::uint64_t> sort_position(const LogicalExpr& key, const Scope& scope,
                                               const std::vector<LogicalExpr>& items,
                                               const AggregateOutputs* aggregates) {
        if (auto item = std::find(items.begin(), items.end(), key); item != items.end()) {
            return static_cast<std::uint64_t>(item - items.begin());
        }
        if (const auto* column = key.as<LogicalExpr::Column>()) return resolve_column(*column, scope);
        if (const auto* call = key.as<LogicalExpr::Function>(); call && aggregates && aggregates->position_of(*call)) {
            return *aggregates->position_of(*call);
        }
        return fail(err::NotImplemented{"ORDER BY expression not supported: " + text_form(key)});
    }

    static Result<Planned> plan_insert(LogicalPlan::Insert& insert) {
        for (const std::vector<LogicalExpr>& row : insert.rows) {
            for (const LogicalExpr& value : row) {
                if (value.kind() == LogicalExpr::Kind::Literal) continue;
                if (value.kind() == LogicalExpr::Kind::Column) {
                    return fail(err::SqlNotSupported{"Column references in INSERT VALUES", "Use literal values only"});
                }
                return fail(err::SqlNotSupported{"Expression in INSERT VALUES: " + text_form(value),
                                                 "Use literal values only"});
            }
        }
        return Planned{{PhysicalPlan::Insert{std::move(insert.table_name), std::move(insert.columns),
                                             std::move(insert.rows)}},
                       {}};
    }

    Result<Planned> plan_update(LogicalPlan::Update& update) {
        PhysicalPlan::Update physical{update.table_name, {}, std::nullopt};
        for (LogicalAssignment& assignment : update.assignments) {
            const auto* literal = assignment.value.as<LogicalExpr::Literal>();
            if (!literal) return fail(err::NotImplemented{"Non-literal UPDATE values not yet supported"});
            physical.assignments.push_back({std::move(assignment.column), PhysicalExpr::literal(literal->value)});
        }
        VYK_ASSIGN(physical.selection, plan_selection(update.table_name, update.selection));
        return Planned{{std::move(physical)}, {}};
    }

    // The WHERE condition of UPDATE or DELETE, over the table's schema found
    // as a scan finds it.
    Result<std::optional<PhysicalExpr>> plan_selection(const std::string& table,
                                                       const std::optional<LogicalExpr>& selection) {
        if (!selection) return std::nullopt;
        VYK_ASSIGN(const columnar::SchemaRef schema, lookup_table_schema(schemas_, table));
        if (!schema) return fail(err::TableNotFound{table});
        Scope scope;
        for (const columnar::FieldRef& field : schema->fields()) scope.push_back({field->name(), {table}, 1});
        VYK_ASSIGN(PhysicalExpr predicate, convert_expr(*selection, scope));
        return predicate;
    }

    const SchemaMap& schemas_;
    std::uint64_t next_source_ = 1;
};

// resolve_relation over the tables' map, `views` being those registered
// under the name lower-cased, a plain view first.
Result<std::optional<NamedRelation>> resolve_in(const RegisteredSchemas& tables, std::vector<NamedRelation> views,
                                                std::string_view name) {
    for (NamedRelation& view : views) {
        if (view.name == name) return std::move(view);
    }
    if (tables.contains(std::string(name))) return NamedRelation{std::string(name), std::nullopt};
    const std::string wanted = to_lower(name);
    std::vector<NamedRelation> matches = std::move(views);
    for (const auto& [table, schema] : tables) {
        if (to_lower(table) == wanted) matches.push_back({table, std::nullopt});
    }
    if (matches.empty()) return std::nullopt;
    if (matches.size() == 1) return std::move(matches.front());
    std::vector<std::string> names;
    for (const NamedRelation& match : matches) names.push_back(match.name);
    std::sort(names.begin(), names.end());
    std::string listed = "'" + names.front() + "'";
    for (size_t i = 1; i < names.size(); ++i) {
        listed += (i + 1 == names.size() ? " and '" : ", '") + names[i] + "'";
    }
    return fail(err::Schema{"Table name '" + std::string(name) + "' is ambiguous: it matches " + listed});
}

}  // namespace

Result<std::optional<NamedRelation>> resolve_relation(const SchemaMap* tables, const ViewMap* views,
                                                      const MaterializedViewNames* materialized,
                                                      std::string_view name) {
    const std::string lowered = to_lower(name);
    std::vector<NamedRelation> found;
    if (views) {
        if (std::optional<PlainView> view = views->get(lowered)) found.push_back({view->name, view->query});
    }
    if (materialized && *materialized) {
        if (std::optional<std::string> view = (*materialized)(lowered)) found.push_back({*view, std::nullopt, true});
    }
    if (!tables) return resolve_in({}, std::move(found), name);
    return tables->read([&](const RegisteredSchemas& map) { return resolve_in(map, std::move(found), name); });
}

Result<columnar::SchemaRef> lookup_table_schema(const SchemaMap& schemas, std::string_view table) {
    return schemas.read([&](const RegisteredSchemas& map) -> Result<columnar::SchemaRef> {
        VYK_ASSIGN(std::optional<NamedRelation> relation, resolve_in(map, {}, table));
        return relation ? map.at(relation->name) : nullptr;
    });
}

columnar::SchemaRef registered_schema(const SchemaMap& schemas, std::string_view table) {
    return schemas.read([&](const RegisteredSchemas& map) -> columnar::SchemaRef {
        auto it = map.find(std::string(table));
        return it == map.end() ? nullptr : it->second;
    });
}

Result<PhysicalPlan> plan_physical(const SchemaMap& schemas, LogicalPlan plan) {
    VYK_ASSIGN(Planned planned, PhysicalPlanner(schemas).plan(std::move(plan)));
    return std::move(planned.plan);
}

}  // namespace vyk::sql
