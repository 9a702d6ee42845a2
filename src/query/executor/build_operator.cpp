/*
 * Builds the operator tree for a physical query plan by recursing from the root down to the
 * leaves. Each call is told which of the node's positions its consumer reads, so table scans can
 * produce narrower batches. It returns the operator together with a ColumnMap from node positions
 * to batch positions, which the node above uses to rewrite its expressions and keys. Output
 * schemas of joins, aggregates and projections are derived here, with expression types inferred
 * without evaluating anything. A filter directly over an inner join may move its conjuncts into
 * the join's inputs. Statement kinds that are not queries fail as not implemented.
 */
#include "query/executor/build_operator.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "query/executor/column_use.hpp"
#include "query/executor/aggregate_functions.hpp"
#include "query/executor/operators/filter.hpp"
#include "query/executor/operators/hash_aggregate.hpp"
#include "query/executor/operators/join.hpp"
#include "query/executor/operators/limit.hpp"
#include "query/executor/operators/projection.hpp"
#include "query/executor/operators/sort.hpp"

namespace vyk::sql {

namespace {

using columnar::DataType;
using columnar::FieldRef;
using columnar::RecordBatch;
using columnar::SchemaRef;
using columnar::TypeId;

// The input's field at `position`, which the planner resolved against the
// table's registered schema; the batches gathered may have fewer columns.
Result<FieldRef> input_field(const SchemaRef& schema, std::uint64_t position) {
    // A position outside the schema becomes a schema error rather than an out-of-range field
    // lookup.
    if (position >= schema->num_fields()) {
        return fail(err::Schema{"Column " + std::to_string(position) + " is outside the input's " +
                                std::to_string(schema->num_fields()) + " columns"});
    }
    return schema->field(position);
}

FieldRef with_nullability(const FieldRef& field, bool nullable) {
    // Keeps the name, type and metadata; only the nullability changes.
    return columnar::make_field(field->name(), field->type(), nullable, field->metadata());
}

DataType literal_type(const LiteralValue& value) {
    switch (value.kind()) {
    // The evaluator makes a NULL literal an Int32 array of nulls.
    case LiteralValue::Kind::Null: return TypeId::Int32;
    case LiteralValue::Kind::Int32: return TypeId::Int32;
    case LiteralValue::Kind::Int64: return TypeId::Int64;
    case LiteralValue::Kind::Float64: return TypeId::Float64;
    case LiteralValue::Kind::Utf8: return TypeId::Utf8;
    case LiteralValue::Kind::Boolean: return TypeId::Boolean;
    case LiteralValue::Kind::Binary: return TypeId::Binary;
    }
    // Reached only for a kind outside the enum.
    return TypeId::Null;
}

// The type that evaluating `expr` over batches of `input` yields, found
// without evaluating it.
Result<DataType> expr_type(const PhysicalExpr& expr, const SchemaRef& input) {
    using P = PhysicalExpr;
    return std::visit(
        Overloaded{
            [&](const P::Column& c) -> Result<DataType> {
                VYK_ASSIGN(FieldRef field, input_field(input, c.index));
                return field->type();
            },
            [](const P::Literal& l) -> Result<DataType> { return literal_type(l.value); },
            [&](const P::BinaryOp& b) -> Result<DataType> {
                // Arithmetic takes its left operand's type; every other binary operator yields
                // Boolean.
                if (is_arithmetic(b.op)) return expr_type(*b.left, input);
                return DataType(TypeId::Boolean);
            },
            [](const P::IsNull&) -> Result<DataType> { return DataType(TypeId::Boolean); },
            [](const P::IsNotNull&) -> Result<DataType> { return DataType(TypeId::Boolean); },
            [&](const P::ScalarFunc& f) -> Result<DataType> {
                switch (f.func) {
                case ScalarFunction::Upper:
                case ScalarFunction::Lower:
                case ScalarFunction::Substring:
                case ScalarFunction::Concat:
                case ScalarFunction::Trim: return DataType(TypeId::Utf8);
                case ScalarFunction::Length: return DataType(TypeId::Int32);
                // ABS keeps its argument's type.
                case ScalarFunction::Abs:
                    // An ABS with no argument falls back to Float64.
                    if (!f.args.empty()) return expr_type(f.args.front(), input);
                    return DataType(TypeId::Float64);
                case ScalarFunction::Round:
                case ScalarFunction::Ceil:
                case ScalarFunction::Floor:
                case ScalarFunction::Sqrt:
                case ScalarFunction::Power: return DataType(TypeId::Float64);
                case ScalarFunction::Now:
                case ScalarFunction::CurrentDate:
                case ScalarFunction::CurrentTime: return DataType(TypeId::Int64);
                default: return DataType(TypeId::Int32);  // Year to Second
                }
            },
        },
        expr.node);
}

// Error text for plan kinds this builder does not turn into operators; a kind without its own case
// is named by its debug name.
std::string refusal(PhysicalPlan::Kind kind) {
    using K = PhysicalPlan::Kind;
    switch (kind) {
    case K::Insert: return "INSERT should not reach build_operator";
    case K::Update: return "UPDATE should not reach build_operator";
    case K::Delete: return "DELETE should not reach build_operator";
    case K::DropTable: return "DROP TABLE should not reach build_operator";
    case K::CreateTable: return "CREATE TABLE should not reach build_operator";
    case K::CreateIndex: return "CREATE INDEX should not reach build_operator";
    case K::DropIndex: return "DROP INDEX should not reach build_operator";
    case K::AlterTable: return "ALTER TABLE should not reach build_operator";
    case K::CreateFunction: return "CREATE FUNCTION should not reach build_operator";
    case K::CreateTrigger: return "CREATE TRIGGER should not reach build_operator";
    case K::CreateJob: return "CREATE JOB should not reach build_operator";
    case K::DropFunction: return "DROP FUNCTION should not reach build_operator";
    case K::DropTrigger: return "DROP TRIGGER should not reach build_operator";
    case K::DropJob: return "DROP JOB should not reach build_operator";
    case K::GridExchange:
        return "GridExchange placeholder must be replaced by DistributedExecutor before build_operator is called";
    case K::ShuffleWriter: return "ShuffleWriter is a distributed operator and not supported in singleton Database";
    default: return std::string(debug_name(kind)) + " should not reach build_operator";
    }
}

// The node positions that a node's consumer reads; nullopt: all.
using Wanted = std::optional<std::vector<std::uint64_t>>;

// An operator built for a plan node, and where the node's columns lie in its
// batches.
struct Built {
    OperatorPtr op;
    // Identity: node positions equal batch positions, as for every node except a narrowed scan and
    // the filters, sorts and limits above one.
    ColumnMap columns = ColumnMap::identity();
};

// The positions that `exprs` read, ascending.
Wanted columns_read(const std::vector<PhysicalExpr>& exprs) {
    // An empty expression list gives an empty request, not nullopt; build_projection handles the
    // no-expression case itself.
    std::vector<std::uint64_t> columns;
    for (const PhysicalExpr& expr : exprs) collect_columns(expr, columns);
    sort_unique(columns);
    return columns;
}

// `wanted` and `more`, ascending (all when `wanted` is all).
Wanted with_columns(Wanted wanted, const std::vector<std::uint64_t>& more) {
    // A request for all columns stays all, since adding columns cannot narrow it.
    if (!wanted) return wanted;
    wanted->insert(wanted->end(), more.begin(), more.end());
    sort_unique(*wanted);
    return wanted;
}

// A table scan hands out only the columns its consumers read: a projection
// or an aggregate asks its input for the columns its expressions read, and
// a filter, sort or limit passes the request on with the columns it reads
// itself; the positions of the node above are then mapped to the columns
// the narrower batches hold. Nothing is narrowed through a join.
class Builder {
public:
    // Holds the context by reference, so the context must outlive the builder.
    explicit Builder(const BuildContext& context) : context_(context) {}

    Result<OperatorPtr> build(const PhysicalPlan& plan) {
        // The root is asked for all its columns. With nullopt passed down, the root's map comes
        // back as the identity, so only the operator is kept.
        VYK_ASSIGN(Built built, build(plan, std::nullopt));
        return std::move(built.op);
    }

private:
    Result<Built> build(const PhysicalPlan& plan, const Wanted& wanted) {
        using P = PhysicalPlan;
        // Joins, aggregates and projections ignore wanted: joins read all of both inputs, and the
        // other two derive their own request.
        return std::visit(Overloaded{
                              [&](const P::TableScan& n) { return build_scan(n, wanted); },
                              [&](const P::HashJoin& n) { return build_join(n, nullptr); },
                              [&](const P::HashAggregate& n) { return build_aggregate(n); },
                              [&](const P::Sort& n) { return build_sort(n, wanted); },
                              [&](const P::Projection& n) { return build_projection(n); },
                              [&](const P::Limit& n) -> Result<Built> {
                                  // A limit reads no columns, so it passes the request on
                                  // unchanged and keeps its input's map.
                                  VYK_ASSIGN(Built input, build(*n.input, wanted));
                                  return Built{std::make_unique<LimitOperator>(std::move(input.op), n.limit, n.offset),
                                               std::move(input.columns)};
                              },
                              [&](const P::Filter& n) { return build_filter(n, wanted); },
                              [&](const auto&) -> Result<Built> {
                                  // Any other kind, such as DML, DDL or distributed nodes, is
                                  // refused.
                                  return fail(err::NotImplemented{refusal(plan.kind())});
                              },
                          },
                          plan.node);
    }

    void record(AccessMarker marker) {
        // Appends the marker through the context's access_history.
        context_.access_history.write([&](AccessHistory& history) { history.record(marker); });
    }

    Result<Built> build_scan(const PhysicalPlan::TableScan& node, const Wanted& wanted) {
        // Recorded before the scan is built, so a scan that then fails to build is recorded too.
        record(AccessMarker::TableScan);
        // A projection of the node's own keeps the node's positions apart
        // from the table's; such a scan is left as the node asks.
        ScanColumns asked = node.projection.empty() ? wanted : std::nullopt;
        const StoredRelationMap& stored = context_.stored_relations;
        // A relation found in the context's stored_relations takes precedence over a storage table
        // of the same name.
        Result<ScanBuild> built = [&] {
            if (auto relation = stored.find(node.table_name); relation != stored.end())
                return build_stored_scan(node, relation->second, asked);
            return build_table_scan(node, {context_.storage_tables(node.table_name), context_.cache,
                                           context_.table_batches, context_.table_schemas},
                                    asked);
        }();
        VYK_ASSIGN(ScanBuild scan, std::move(built));
        // Without a narrowed request, or when the scan reports no column list, the batches hold
        // the node's positions unchanged.
        if (!asked || !scan.columns) return Built{std::move(scan.op)};
        return Built{std::move(scan.op), ColumnMap::of(std::move(*scan.columns))};
    }

    // A filter directly over a join is folded into the join's build, which may move its conjuncts
    // into the join's inputs; no separate filter is built here for it.
    Result<Built> build_filter(const PhysicalPlan::Filter& node, const Wanted& wanted) {
        if (const auto* join = std::get_if<PhysicalPlan::HashJoin>(&node.input->node))
            return build_join(*join, &node.predicate);
        std::vector<std::uint64_t> read;
        collect_columns(node.predicate, read);
        // The input must also keep the predicate's columns; for example, a request for {0} under a
        // predicate on column 3 becomes {0, 3}.
        VYK_ASSIGN(Built input, build(*node.input, with_columns(wanted, read)));
        // Rewrites the predicate to batch positions. A filter keeps its input's columns, so the
        // map passes up unchanged.
        PhysicalExpr predicate = input.columns.apply(node.predicate);
        return Built{std::make_unique<FilterOperator>(std::move(predicate), std::move(input.op)),
                     std::move(input.columns)};
    }

    Result<Built> build_sort(const PhysicalPlan::Sort& node, const Wanted& wanted) {
        std::vector<std::uint64_t> read;
        for (const PhysicalSortKey& key : node.keys) read.push_back(key.column);
        VYK_ASSIGN(Built input, build(*node.input, with_columns(wanted, read)));
        std::vector<PhysicalSortKey> keys = node.keys;
        // Sort keys are remapped to positions in the narrowed batches.
        for (PhysicalSortKey& key : keys) key.column = input.columns.position(key.column);
        return Built{std::make_unique<SortOperator>(std::move(keys), std::move(input.op)), std::move(input.columns)};
    }

    // `where`, when the join is the input of a row filter, is that filter's
    // predicate: the conjuncts that read one input of an INNER join go to
    // that input's filter in the join, the rest stay in a filter above it.
    Result<Built> build_join(const PhysicalPlan::HashJoin& node, const PhysicalExpr* where) {
        record(AccessMarker::HashJoin);
        // Both inputs are built in full, so their maps are the identity and the join's columns are
        // the left fields followed by the right ones.
        VYK_ASSIGN(Built left, build(*node.left, std::nullopt));
        VYK_ASSIGN(Built right, build(*node.right, std::nullopt));
        std::vector<FieldRef> fields;
        // The side that may lack a match becomes nullable: the left side for a RIGHT join, the
        // right side for a LEFT join.
        for (const FieldRef& field : left.op->schema()->fields()) {
            fields.push_back(node.join_type == JoinType::Right ? with_nullability(field, true) : field);
        }
        for (const FieldRef& field : right.op->schema()->fields()) {
            fields.push_back(node.join_type == JoinType::Left ? with_nullability(field, true) : field);
        }
        SchemaRef schema = columnar::make_schema(std::move(fields));
        // Join positions below left_width read the left input; the split into inputs relies on
        // this.
        std::size_t left_width = left.op->schema()->num_fields();
        auto join = std::make_unique<HashJoinOperator>(std::move(left.op), std::move(right.op), schema, node.keys,
                                                       node.join_type);
        if (!where) return Built{std::move(join)};
        // By default the whole predicate stays above the join.
        std::optional<PhysicalExpr> above = *where;
        // Only INNER joins move conjuncts, because filtering an outer join's input before the join
        // would change which rows come out null-extended.
        if (node.join_type == JoinType::Inner && moves_into_inputs(*where, schema)) {
            InputConjuncts split = split_by_input(*where, left_width);
            join->set_input_filters(join_conjuncts(std::move(split.left)), join_conjuncts(std::move(split.right)));
            above = join_conjuncts(std::move(split.both));
        }
        // Conjuncts that read both inputs or neither stay above the join; when there are none, no
        // filter is built.
        if (!above) return Built{std::move(join)};
        return Built{std::make_unique<FilterOperator>(std::move(*above), std::move(join))};
    }

    // A predicate may filter a join's inputs instead of its output only when
    // that cannot change whether the statement fails: when it evaluates
    // without error over the join's rows, whatever their values.
    static bool moves_into_inputs(const PhysicalExpr& predicate, const SchemaRef& join_schema) {
        // Besides failing only on types, the predicate must pass evaluate_predicate over an empty
        // batch of the join's schema.
        return fails_only_on_types(predicate) && evaluate_predicate(predicate, *RecordBatch::empty(join_schema));
    }

    struct InputConjuncts {
        std::vector<PhysicalExpr> left, right, both;  // right ones over the right input's positions
    };

    static InputConjuncts split_by_input(const PhysicalExpr& predicate, std::size_t left_width) {
        InputConjuncts out;
        for (PhysicalExpr& conjunct : split_conjuncts(predicate)) {
            std::vector<std::uint64_t> read;
            collect_columns(conjunct, read);
            // A conjunct's side is decided by its columns: positions below left_width belong to
            // the left input.
            bool reads_left = std::any_of(read.begin(), read.end(), [&](std::uint64_t c) { return c < left_width; });
            bool reads_right = std::any_of(read.begin(), read.end(), [&](std::uint64_t c) { return c >= left_width; });
            if (reads_left == reads_right) {
                // Both inputs, or none: it stays above the join.
                out.both.push_back(std::move(conjunct));
            } else if (reads_left) {
                out.left.push_back(std::move(conjunct));
            } else {
                // Right conjuncts are rebased to the right input's own positions; for example,
                // with left_width 3, join column 4 becomes 1.
                out.right.push_back(remap_columns(std::move(conjunct), [&](std::uint64_t c) { return c - left_width; }));
            }
        }
        return out;
    }

    Result<Built> build_aggregate(const PhysicalPlan::HashAggregate& node) {
        record(AccessMarker::HashAggregate);
        // The aggregate asks its input for the group-by columns and each aggregate's input column.
        std::vector<std::uint64_t> read = node.group_by;
        bool reads_states = phase_of(node.mode).reads_states;
        // A COUNT(*) over rows needs only the row count, so its column is not asked for; in a
        // phase that reads states, its state column is.
        for (const AggregateSpec& spec : node.aggregates)
            if (!spec.counts_rows || reads_states) read.push_back(spec.input);
        sort_unique(read);
        // The request is never nullopt, so the scan below may be narrowed.
        VYK_ASSIGN(Built input, build(*node.input, read));
        std::vector<std::uint64_t> group_by;
        std::vector<FieldRef> fields;
        for (std::uint64_t position : node.group_by) {
            // Group-by positions are remapped, and their fields are read from the input schema at
            // the new positions, keeping the input's name, type and nullability.
            group_by.push_back(input.columns.position(position));
            VYK_ASSIGN(FieldRef field, input_field(input.op->schema(), group_by.back()));
            fields.push_back(std::move(field));
        }
        std::vector<AggregateSpec> aggregates = node.aggregates;
        for (AggregateSpec& spec : aggregates) {
            spec.input = input.columns.position(spec.input);
            // An aggregate without an output name is named agg_ followed by its function's debug
            // name.
            std::string name = spec.output_name.value_or("agg_" + std::string(debug_name(spec.func)));
            // The output type here follows only the function and the mode, not the input column's
            // type.
            fields.push_back(columnar::make_field(std::move(name), aggregate_output_type(spec.func, node.mode)));
        }
        SchemaRef schema = columnar::make_schema(std::move(fields));
        return Built{std::make_unique<HashAggregateOperator>(std::move(group_by), std::move(aggregates), node.mode,
                                                             std::move(input.op), std::move(schema))};
    }

    Result<Built> build_projection(const PhysicalPlan::Projection& node) {
        // A projection without expressions hands its input's batches on.
        VYK_ASSIGN(Built input, build(*node.input, node.exprs.empty() ? Wanted() : columns_read(node.exprs)));
        std::vector<PhysicalExpr> exprs;
        std::vector<FieldRef> fields;
        for (std::size_t i = 0; i < node.exprs.size(); ++i) {
            // Expressions are rewritten to batch positions before their types are inferred,
            // because the input operator's schema is indexed by batch positions.
            exprs.push_back(input.columns.apply(node.exprs[i]));
            VYK_ASSIGN(DataType type, expr_type(exprs.back(), input.op->schema()));
            // A missing or unnamed entry becomes col_ followed by its index, for example col_2.
            std::string name = i < node.names.size() && node.names[i] ? *node.names[i] : "col_" + std::to_string(i);
            fields.push_back(columnar::make_field(std::move(name), std::move(type)));
        }
        SchemaRef schema = columnar::make_schema(std::move(fields));
        // The projection defines new positions, so its map is the identity.
        return Built{std::make_unique<ProjectionOperator>(std::move(exprs), std::move(input.op), std::move(schema))};
    }

    const BuildContext& context_;
};

}  // namespace

Result<OperatorPtr> build_operator(const PhysicalPlan& plan, const BuildContext& context) {
    // A fresh Builder per call; it holds nothing but the context.
    return Builder(context).build(plan);
}

}  // namespace vyk::sql
