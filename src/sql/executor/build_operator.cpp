/*
 * Turns a physical plan tree into an operator tree, building each node's inputs first and then the
 * node over them. Builder::build dispatches on the plan's node variant; scans, joins and
 * aggregates also record an access marker in the context's shared access history before building
 * their inputs. Joins, aggregates and projections declare their output schema here from their
 * inputs' schemas: join fields gain nullability on the outer side, aggregate fields take their
 * types from aggregate_output_type, and projection fields take theirs from expr_type, which infers
 * types without evaluating anything. Any node kind without a case fails as NotImplemented, with a
 * message naming the kind.
 */
#include "sql/executor/build_operator.hpp"

#include "common/overloaded.hpp"
#include "sql/executor/aggregate_functions.hpp"
#include "sql/executor/operators/filter.hpp"
#include "sql/executor/operators/hash_aggregate.hpp"
#include "sql/executor/operators/join.hpp"
#include "sql/executor/operators/limit.hpp"
#include "sql/executor/operators/projection.hpp"
#include "sql/executor/operators/sort.hpp"

namespace vyk::sql {

namespace {

using columnar::DataType;
using columnar::FieldRef;
using columnar::SchemaRef;
using columnar::TypeId;

// The input's field at `position`, which the planner resolved against the
// table's registered schema; the batches gathered may have fewer columns.
Result<FieldRef> input_field(const SchemaRef& schema, std::uint64_t position) {
    // Positions are zero-based, so with 3 fields position 3 is the first one refused; the error
    // passes up through every enclosing build and no operator is returned.
    if (position >= schema->num_fields()) {
        return fail(err::Schema{"Column " + std::to_string(position) + " is outside the input's " +
                                std::to_string(schema->num_fields()) + " columns"});
    }
    return schema->field(position);
}

// Copies name, type and metadata into a new field and changes only whether it may hold nulls; the
// input field is left as it is.
FieldRef with_nullability(const FieldRef& field, bool nullable) {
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
    // Reached only for a kind that none of the cases above names.
    return TypeId::Null;
}

// The type that evaluating `expr` over batches of `input` yields, found
// without evaluating it.
Result<DataType> expr_type(const PhysicalExpr& expr, const SchemaRef& input) {
    using P = PhysicalExpr;
    // Recurses into child expressions only where the result depends on them, for arithmetic and
    // ABS; comparisons, logical operators and null tests are Boolean whatever their operands are.
    return std::visit(
        Overloaded{
            [&](const P::Column& c) -> Result<DataType> {
                // A column reference outside the schema's range fails here, so a projection over a
                // bad index fails at build time rather than during execution.
                VYK_ASSIGN(FieldRef field, input_field(input, c.index));
                return field->type();
            },
            [](const P::Literal& l) -> Result<DataType> { return literal_type(l.value); },
            [&](const P::BinaryOp& b) -> Result<DataType> {
                // The declared type is the left operand's; the right operand's type is not
                // consulted.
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
                    // With no argument the declared type falls back to Float64.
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
                // Any function not listed above is declared Int32.
                default: return DataType(TypeId::Int32);  // Year to Second
                }
            },
        },
        expr.node);
}

// Builds the NotImplemented message for a plan kind the builder has no case for; kinds not listed
// here get their debug name followed by the same suffix.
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

// Holds only a reference to the context, so a Builder must not outlive the build_operator call
// that makes it.
class Builder {
public:
    explicit Builder(const BuildContext& context) : context_(context) {}

    // Every case that has an input builds it first and returns its error unchanged if that fails,
    // so a failure anywhere in the tree aborts the whole build.
    Result<OperatorPtr> build(const PhysicalPlan& plan) {
        using P = PhysicalPlan;
        return std::visit(Overloaded{
                              [&](const P::TableScan& n) { return build_scan(n); },
                              [&](const P::HashJoin& n) { return build_join(n); },
                              [&](const P::HashAggregate& n) { return build_aggregate(n); },
                              [&](const P::Sort& n) -> Result<OperatorPtr> {
                                  VYK_ASSIGN(OperatorPtr input, build(*n.input));
                                  return OperatorPtr(std::make_unique<SortOperator>(n.keys, std::move(input)));
                              },
                              [&](const P::Projection& n) { return build_projection(n); },
                              [&](const P::Limit& n) -> Result<OperatorPtr> {
                                  VYK_ASSIGN(OperatorPtr input, build(*n.input));
                                  return OperatorPtr(std::make_unique<LimitOperator>(std::move(input), n.limit, n.offset));
                              },
                              [&](const P::Filter& n) -> Result<OperatorPtr> {
                                  VYK_ASSIGN(OperatorPtr input, build(*n.input));
                                  return OperatorPtr(std::make_unique<FilterOperator>(n.predicate, std::move(input)));
                              },
                              [&](const auto&) -> Result<OperatorPtr> {
                                  // Reached by every plan kind without its own case above,
                                  // including the statement kinds that refusal names.
                                  return fail(err::NotImplemented{refusal(plan.kind())});
                              },
                          },
                          plan.node);
    }

private:
    // Each call records one marker, so a plan with two joins records HashJoin twice.
    void record(AccessMarker marker) {
        context_.access_history.write([&](AccessHistory& history) { history.record(marker); });
    }

    Result<OperatorPtr> build_scan(const PhysicalPlan::TableScan& node) {
        record(AccessMarker::TableScan);
        // The scan gets the storage tables for its table name, plus the context's cache, table
        // batches and table schemas.
        return build_table_scan(node, {context_.storage_tables(node.table_name), context_.cache,
                                       context_.table_batches, context_.table_schemas});
    }

    Result<OperatorPtr> build_join(const PhysicalPlan::HashJoin& node) {
        record(AccessMarker::HashJoin);
        VYK_ASSIGN(OperatorPtr left, build(*node.left));
        VYK_ASSIGN(OperatorPtr right, build(*node.right));
        // The declared schema lists the left input's fields, then the right input's.
        std::vector<FieldRef> fields;
        for (const FieldRef& field : left->schema()->fields()) {
            // A RIGHT join can emit right rows with no left match, so left fields become nullable;
            // a LEFT join does the same for right fields; any other join type keeps both sides'
            // fields as they are.
            fields.push_back(node.join_type == JoinType::Right ? with_nullability(field, true) : field);
        }
        for (const FieldRef& field : right->schema()->fields()) {
            fields.push_back(node.join_type == JoinType::Left ? with_nullability(field, true) : field);
        }
        SchemaRef schema = columnar::make_schema(std::move(fields));
        return OperatorPtr(std::make_unique<HashJoinOperator>(std::move(left), std::move(right), std::move(schema),
                                                              node.keys, node.join_type));
    }

    Result<OperatorPtr> build_aggregate(const PhysicalPlan::HashAggregate& node) {
        record(AccessMarker::HashAggregate);
        VYK_ASSIGN(OperatorPtr input, build(*node.input));
        std::vector<FieldRef> fields;
        // Group fields are copied from the input schema unchanged, so a key keeps its name, type
        // and nullability; a bad position fails the build.
        for (std::uint64_t position : node.group_by) {
            VYK_ASSIGN(FieldRef field, input_field(input->schema(), position));
            fields.push_back(std::move(field));
        }
        for (const AggregateSpec& spec : node.aggregates) {
            // An unnamed aggregate is called agg_ followed by the function's debug name, so two
            // unnamed aggregates of the same function get the same field name.
            std::string name = spec.output_name.value_or("agg_" + std::string(debug_name(spec.func)));
            // The type depends on the mode: AVG in a Partial plan is declared as the struct of sum
            // and count, not Float64.
            fields.push_back(columnar::make_field(std::move(name), aggregate_output_type(spec.func, node.mode)));
        }
        SchemaRef schema = columnar::make_schema(std::move(fields));
        return OperatorPtr(std::make_unique<HashAggregateOperator>(node.group_by, node.aggregates, node.mode,
                                                                   std::move(input), std::move(schema)));
    }

    Result<OperatorPtr> build_projection(const PhysicalPlan::Projection& node) {
        VYK_ASSIGN(OperatorPtr input, build(*node.input));
        std::vector<FieldRef> fields;
        for (std::size_t i = 0; i < node.exprs.size(); ++i) {
            VYK_ASSIGN(DataType type, expr_type(node.exprs[i], input->schema()));
            // A given name is used only when the list reaches index i and that entry is set;
            // otherwise the third expression, for instance, becomes col_2.
            std::string name = i < node.names.size() && node.names[i] ? *node.names[i] : "col_" + std::to_string(i);
            fields.push_back(columnar::make_field(std::move(name), std::move(type)));
        }
        SchemaRef schema = columnar::make_schema(std::move(fields));
        return OperatorPtr(std::make_unique<ProjectionOperator>(node.exprs, std::move(input), std::move(schema)));
    }

    const BuildContext& context_;
};

}  // namespace

// A fresh Builder per call, so nothing carries over between builds except what the context itself
// records.
Result<OperatorPtr> build_operator(const PhysicalPlan& plan, const BuildContext& context) {
    return Builder(context).build(plan);
}

}  // namespace vyk::sql
