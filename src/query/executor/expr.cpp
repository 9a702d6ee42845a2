/*
 * Evaluates an expression bottom-up into a Value that holds either an array or one scalar for all
 * rows, and spreads a scalar to the batch's row count only where a kernel needs arrays or where
 * evaluate_expr returns. evaluate dispatches on the expression kind. Comparisons widen one side to
 * a common type, then compare against a scalar directly where they can. AND and OR go through
 * logical_values, which either evaluates the right side over the whole batch or gathers the rows
 * the left side leaves undecided and spreads the answer back.
 */
#include "query/executor/expr.hpp"

#include <optional>

#include "columnar/builder.hpp"
#include "columnar/kernels/arithmetic.hpp"
#include "columnar/kernels/boolean.hpp"
#include "columnar/kernels/cast.hpp"
#include "columnar/kernels/compare.hpp"
#include "columnar/kernels/selection.hpp"
#include "query/executor/column_use.hpp"
#include "query/executor/scalar_functions.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

// An evaluated operand: an array, or one value standing for every row.
struct Value {
    // Set for columns and for kernel results; null when the value is a scalar.
    ArrayRef array;
    // Set exactly when array is null; type() reads whichever one is set, so a Value must have one
    // of them before its type is asked.
    std::optional<Scalar> scalar;

    const DataType& type() const { return array ? array->type() : scalar->type; }
};

// Integer payloads are stored as int64_t even for Int32, which widen_scalar relies on. A NULL
// literal is typed Int32 with no value.
Scalar literal_scalar(const LiteralValue& literal) {
    using Kind = LiteralValue::Kind;
    switch (literal.kind()) {
        case Kind::Null: return {TypeId::Int32, std::monostate{}};
        case Kind::Int32: return {TypeId::Int32, int64_t{*literal.as<int32_t>()}};
        case Kind::Int64: return {TypeId::Int64, *literal.as<int64_t>()};
        case Kind::Float64: return {TypeId::Float64, *literal.as<double>()};
        case Kind::Utf8: return {TypeId::Utf8, *literal.as<std::string>()};
        case Kind::Boolean: return {TypeId::Boolean, *literal.as<bool>()};
        case Kind::Binary: {
            const auto& bytes = *literal.as<LiteralValue::Bytes>();
            return {TypeId::Binary, std::string(bytes.begin(), bytes.end())};
        }
    }
    // Reached only for a literal kind the switch does not name.
    return {TypeId::Int32, std::monostate{}};
}

// A scalar becomes an array of `rows` copies of it; an array is returned as is, whatever its
// length.
Result<ArrayRef> materialize(const Value& value, size_t rows) {
    if (value.array) return value.array;
    return make_repeated_array(*value.scalar, rows);
}

// An integer scalar widened to Int64 or Float64.
Scalar widen_scalar(const Scalar& scalar, TypeId to) {
    // NULL stays NULL but takes the wider type. The int64_t read holds because only integer
    // literals reach here, through comparison_type.
    if (scalar.is_null()) return {to, std::monostate{}};
    int64_t v = std::get<int64_t>(scalar.value);
    if (to == TypeId::Float64) return {to, static_cast<double>(v)};
    return {to, v};
}

// Leaves a value already of type `to` untouched; arrays go through the cast kernel.
Result<Value> widen(const Value& value, TypeId to) {
    if (value.type().id() == to) return value;
    Value out;
    if (value.scalar) {
        out.scalar.emplace(widen_scalar(*value.scalar, to));
    } else {
        VYK_ASSIGN(out.array, cast(value.array, DataType(to)));
    }
    return out;
}

bool is_integer(TypeId id) { return id == TypeId::Int32 || id == TypeId::Int64; }

// The type both sides of a comparison meet in, per the widening table;
// nullopt when the pair has none.
std::optional<TypeId> comparison_type(TypeId left, TypeId right) {
    // For example, Int32 with Int64 meets in Int64, Int64 with Float64 in Float64, and Utf8 with
    // Int32 has no meeting type, so neither side changes and the type-equality check below refuses
    // the pair.
    if (left == right) return left;
    if (is_integer(left) && is_integer(right)) return TypeId::Int64;
    if ((is_integer(left) && right == TypeId::Float64) || (left == TypeId::Float64 && is_integer(right)))
        return TypeId::Float64;
    return std::nullopt;
}

bool comparable(TypeId id) {
    return id == TypeId::Int32 || id == TypeId::Int64 || id == TypeId::Float64 || id == TypeId::Binary ||
           id == TypeId::Utf8;
}

// evaluate sends only operators that are neither AND, OR nor arithmetic here; any of them other
// than the five named maps to GtEq.
CompareOp compare_op(BinaryOperator op) {
    switch (op) {
        case BinaryOperator::Eq: return CompareOp::Eq;
        case BinaryOperator::NotEq: return CompareOp::NotEq;
        case BinaryOperator::Lt: return CompareOp::Lt;
        case BinaryOperator::LtEq: return CompareOp::LtEq;
        case BinaryOperator::Gt: return CompareOp::Gt;
        default: return CompareOp::GtEq;
    }
}

// Only operators for which is_arithmetic holds reach here; any besides the four named maps to
// Remainder.
ArithmeticOp arithmetic_op(BinaryOperator op) {
    switch (op) {
        case BinaryOperator::Plus: return ArithmeticOp::Add;
        case BinaryOperator::Minus: return ArithmeticOp::Subtract;
        case BinaryOperator::Multiply: return ArithmeticOp::Multiply;
        case BinaryOperator::Divide: return ArithmeticOp::Divide;
        default: return ArithmeticOp::Remainder;
    }
}

// Declared ahead because the helpers below recurse into it.
Result<Value> evaluate(const PhysicalExpr& expr, const RecordBatch& batch);

// The meeting type always equals one side's type, so at most one side is widened: Int32 against
// Float64 widens the left only.
Result<Value> evaluate_comparison(BinaryOperator op, Value left, Value right, size_t rows) {
    TypeId l = left.type().id(), r = right.type().id();
    if (auto meet = comparison_type(l, r); meet && *meet != l) {
        VYK_ASSIGN(left, widen(left, *meet));
    } else if (meet && *meet != r) {
        VYK_ASSIGN(right, widen(right, *meet));
    }
    // Boolean and Null fail here. Only the left type is checked; the equality test that follows
    // rejects a right side of any other type.
    if (!comparable(left.type().id()))
        return fail(err::NotImplemented{"comparison for type " + left.type().name()});
    if (!(left.type() == right.type()))
        return fail(err::NotImplemented{"comparison between " + left.type().name() + " and " + right.type().name()});
    CompareOp cmp = compare_op(op);
    // A scalar right side is compared without being spread. If both sides are scalars, the left is
    // spread to `rows` first.
    if (right.scalar) {
        VYK_ASSIGN(auto l_array, materialize(left, rows));
        VYK_ASSIGN(auto out, compare_scalar(cmp, *l_array, *right.scalar));
        return Value{out, std::nullopt};
    }
    // The operator is flipped so that the array can stay on the left: 5 < col is evaluated as col
    // > 5.
    if (left.scalar) {
        VYK_ASSIGN(auto out, compare_scalar(flip(cmp), *right.array, *left.scalar));
        return Value{out, std::nullopt};
    }
    VYK_ASSIGN(auto out, compare(cmp, *left.array, *right.array));
    return Value{out, std::nullopt};
}

// No widening: Int32 + Int64 is refused, and both operands are spread to arrays before the kernel
// runs.
Result<Value> arithmetic_values(BinaryOperator op, const Value& left, const Value& right, size_t rows) {
    TypeId l = left.type().id();
    if (l != TypeId::Int32 && l != TypeId::Int64 && l != TypeId::Float64)
        return fail(err::NotImplemented{"arithmetic for type " + left.type().name()});
    if (!(left.type() == right.type()))
        return fail(err::NotImplemented{"arithmetic between " + left.type().name() + " and " + right.type().name()});
    VYK_ASSIGN(auto l_array, materialize(left, rows));
    VYK_ASSIGN(auto r_array, materialize(right, rows));
    VYK_ASSIGN(auto out, arithmetic(arithmetic_op(op), *l_array, *r_array));
    return Value{out, std::nullopt};
}

// The right side of AND or OR over the rows its left side `left` leaves
// undecided (not false for AND, not true for OR), spread back to the
// batch's rows with NULL at the decided ones, where it changes nothing:
// FALSE AND NULL is FALSE, TRUE OR NULL is TRUE. A right side that is not
// Boolean is answered as it is, for the caller to refuse.
Result<Value> evaluate_undecided(BinaryOperator op, const Array& left, const PhysicalExpr& right,
                                 const RecordBatch& batch) {
    // A row is decided when its left value equals `deciding`: TRUE for OR, FALSE for AND. A NULL
    // left is never decided.
    const size_t rows = batch.num_rows();
    const bool deciding = op == BinaryOperator::Or;
    std::vector<uint32_t> undecided;
    for (uint32_t i = 0; i < rows; ++i)
        if (left.is_null(i) || left.bool_value(i) != deciding) undecided.push_back(i);
    // When no row is decided, the right side runs over the whole batch without a gather.
    if (undecided.size() == rows) return evaluate(right, batch);
    VYK_ASSIGN(auto subset, gather_batch(batch, undecided));
    // Even with no undecided rows, the right side is evaluated over an empty batch, so a failure
    // caused by its types still surfaces.
    VYK_ASSIGN(Value part, evaluate(right, *subset));
    if (part.type().id() != TypeId::Boolean) return part;
    // With every row decided, the right side's answer is a Boolean NULL scalar, which the AND or
    // OR kernel never uses.
    if (undecided.empty()) return Value{nullptr, Scalar{TypeId::Boolean, std::monostate{}}};
    VYK_ASSIGN(auto part_array, materialize(part, undecided.size()));
    // For example, AND with left [T, F, NULL, T] leaves rows {0, 2, 3}. The right side runs on
    // those 3 rows, positions becomes [0, 0, 1, 2] with present bits 0, 2 and 3 set, and row 1
    // gets NULL, so FALSE AND NULL gives FALSE.
    std::vector<uint32_t> positions(rows, 0);
    std::vector<uint8_t> present(bitmap_bytes(rows), 0);
    for (uint32_t k = 0; k < undecided.size(); ++k) {
        positions[undecided[k]] = k;
        set_bit(present.data(), undecided[k]);
    }
    return Value{gather(*part_array, positions, present.data()), std::nullopt};
}

// AND and OR in three-valued logic, the right side evaluated only on the
// rows the left side leaves undecided, so that it never fails (dividing by
// zero, overflowing) on a row the left side has decided. A right side that
// can fail only on its types gives the same answer over the whole batch,
// which is cheaper than gathering the undecided rows.
Result<Value> logical_values(const PhysicalExpr::BinaryOp& node, const RecordBatch& batch) {
    // A left side that is not Boolean takes the whole-batch branch, so the right side is still
    // evaluated and both types reach the error message.
    const size_t rows = batch.num_rows();
    VYK_ASSIGN(Value left, evaluate(*node.left, batch));
    Value right;
    if (left.type().id() == TypeId::Boolean && !fails_only_on_types(*node.right)) {
        VYK_ASSIGN(auto l_array, materialize(left, rows));
        VYK_ASSIGN(right, evaluate_undecided(node.op, *l_array, *node.right, batch));
    } else {
        VYK_ASSIGN(right, evaluate(*node.right, batch));
    }
    // Either side may be a scalar, such as a TRUE literal, so both are spread before the kernel
    // runs.
    if (left.type().id() != TypeId::Boolean || right.type().id() != TypeId::Boolean)
        return fail(err::NotImplemented{std::string(debug_name(node.op)) + " of " + left.type().name() + " and " +
                                        right.type().name()});
    VYK_ASSIGN(auto l_array, materialize(left, rows));
    VYK_ASSIGN(auto r_array, materialize(right, rows));
    VYK_ASSIGN(auto out, node.op == BinaryOperator::And ? boolean_and(*l_array, *r_array)
                                                        : boolean_or(*l_array, *r_array));
    return Value{out, std::nullopt};
}

// A scalar operand answers with one Boolean scalar for every row: a NULL literal IS NULL is TRUE.
Result<Value> null_test(const PhysicalExpr& operand, const RecordBatch& batch, bool want_null) {
    VYK_ASSIGN(Value value, evaluate(operand, batch));
    if (value.scalar) return Value{nullptr, Scalar{TypeId::Boolean, value.scalar->is_null() == want_null}};
    return Value{want_null ? is_null(*value.array) : is_not_null(*value.array), std::nullopt};
}

// Each case returns a scalar or an array of the batch's row count; the caller decides whether to
// spread a scalar.
Result<Value> evaluate(const PhysicalExpr& expr, const RecordBatch& batch) {
    size_t rows = batch.num_rows();
    switch (expr.kind()) {
        case PhysicalExpr::Kind::Column: {
            uint64_t index = expr.as<PhysicalExpr::Column>()->index;
            // A position that a narrowing ColumnMap placed past the operator's columns fails here
            // as an out-of-range column.
            if (index >= batch.num_columns())
                return fail(err::SqlExecution{"column index " + std::to_string(index) + " out of range (" +
                                                  std::to_string(batch.num_columns()) + ")",
                                              "evaluate_expr"});
            return Value{batch.column(index), std::nullopt};
        }
        case PhysicalExpr::Kind::Literal:
            return Value{nullptr, literal_scalar(expr.as<PhysicalExpr::Literal>()->value)};
        case PhysicalExpr::Kind::BinaryOp: {
            const auto& node = *expr.as<PhysicalExpr::BinaryOp>();
            // Routed before either side is evaluated, so that the right side can be limited to
            // undecided rows.
            if (node.op == BinaryOperator::And || node.op == BinaryOperator::Or) return logical_values(node, batch);
            VYK_ASSIGN(Value left, evaluate(*node.left, batch));
            VYK_ASSIGN(Value right, evaluate(*node.right, batch));
            if (is_arithmetic(node.op)) return arithmetic_values(node.op, left, right, rows);
            return evaluate_comparison(node.op, std::move(left), std::move(right), rows);
        }
        case PhysicalExpr::Kind::IsNull: return null_test(*expr.as<PhysicalExpr::IsNull>()->operand, batch, true);
        case PhysicalExpr::Kind::IsNotNull:
            return null_test(*expr.as<PhysicalExpr::IsNotNull>()->operand, batch, false);
        // Every argument is spread to an array of `rows`, so functions never see scalar arguments.
        case PhysicalExpr::Kind::ScalarFunc: {
            const auto& node = *expr.as<PhysicalExpr::ScalarFunc>();
            std::vector<ArrayRef> args;
            for (const auto& arg : node.args) {
                // A NULL literal has no type of its own: a function gets it
                // as an array of the Null type.
                if (const auto* literal = arg.as<PhysicalExpr::Literal>();
                    literal && literal->value.kind() == LiteralValue::Kind::Null) {
                    args.push_back(make_null_array(DataType(TypeId::Null), rows));
                    continue;
                }
                VYK_ASSIGN(Value value, evaluate(arg, batch));
                VYK_ASSIGN(auto array, materialize(value, rows));
                args.push_back(std::move(array));
            }
            VYK_ASSIGN(auto out, apply_scalar_function(node.func, args));
            return Value{out, std::nullopt};
        }
    }
    // Reached only for a kind the switch does not name.
    return fail(err::NotImplemented{"expression kind"});
}

}  // namespace

// The final spread makes even a bare literal, or a null test of one, an array with one entry per
// row of the batch.
Result<ArrayRef> evaluate_expr(const PhysicalExpr& expr, const RecordBatch& batch) {
    VYK_ASSIGN(Value value, evaluate(expr, batch));
    return materialize(value, batch.num_rows());
}

}  // namespace vyk::sql
