// evaluate_expr over one batch: a table of expressions with their expected
// values or errors, covering each operator and type pair, nulls, overflow,
// division by zero, the three-valued logic and each scalar function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor_fixture.hpp"
#include "query/executor/expr.hpp"

namespace vyk::sql::testing {
namespace {

using BO = BinaryOperator;
using SF = ScalarFunction;

// Row 3 of c0 holds this maximum, so adding c5's 1 there overflows in the arithmetic cases.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// Dividing this by -1 overflows, and ABS leaves it unchanged at -2147483648, as the end of
// ScalarFunctions checks.
constexpr int32_t kMinInt32 = std::numeric_limits<int32_t>::min();

// c0 Int64, c1 Int32, c2 Float64, c3 Utf8, c4 Boolean, c5 Int64, c6 Boolean.
RecordBatchRef expr_sample() {
    // Four rows: row 2 is null in c0, c3 and c4, and row 3 in c1 and c2. c5 is never null and
    // holds the zero divisor in row 1. c3 mixes multi-byte text, so its byte lengths (6 and 7)
    // exceed its character counts, and it has leading and trailing white space for Trim.
    return batch_of({int64s({1, -2, kNull, kMaxInt64}), int32s({3, 0, 5, kNull}),
                     float64s({1.5, -0.0, std::nan(""), kNull}), strings({"abc", "h\xc3\xa9llo", kNull, " \t x\xe2\x80\x83"}),
                     bools({true, false, kNull, true}), int64s({2, 0, 7, 1}), bools({kNull, kNull, kNull, false})});
}

// Builds the node directly. The fixture has helpers only for columns, literals and binary
// operators.
PhysicalExpr fn(SF func, std::vector<PhysicalExpr> args) { return {PhysicalExpr::ScalarFunc{func, std::move(args)}}; }
PhysicalExpr is_null(PhysicalExpr e) { return {PhysicalExpr::IsNull{std::move(e)}}; }
PhysicalExpr is_not_null(PhysicalExpr e) { return {PhysicalExpr::IsNotNull{std::move(e)}}; }
// Literal helpers; the cases expect each literal to evaluate to one value per batch row, four
// here.
PhysicalExpr i32(int32_t v) { return lit(LiteralValue::int32(v)); }
PhysicalExpr i64(int64_t v) { return lit(LiteralValue::int64(v)); }
PhysicalExpr f64(double v) { return lit(LiteralValue::float64(v)); }
PhysicalExpr str(std::string v) { return lit(LiteralValue::utf8(std::move(v))); }
PhysicalExpr boolean(bool v) { return lit(LiteralValue::boolean(v)); }
// The cases expect this to evaluate as an Int32 column of nulls, not a Null-typed one.
PhysicalExpr null() { return lit(LiteralValue::null()); }

// A case expects either `values` or, when `error` is non-empty, a failure with exactly that debug
// text. The default `type` of Null means the result's type is not checked.
struct Case {
    const char* name;
    PhysicalExpr expr;
    Texts values;         // expected rows, when no error
    std::string error{};  // the error's debug form, when one
    TypeId type = TypeId::Null;
};

// The ASSERTs here return only from this helper, so a failing case is reported under its name
// while the loop goes on to the next case.
void check(const Case& c, const RecordBatch& batch) {
    auto result = evaluate_expr(c.expr, batch);
    if (!c.error.empty()) {
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().debug(), c.error) << c.name;
        return;
    }
    // gtest builds the streamed message only when the assertion fails, so `error()` is read only
    // on a failed result.
    ASSERT_TRUE(result) << c.name << ": " << result.error().debug();
    EXPECT_EQ(texts(**result), c.values) << c.name;
    // A case cannot require a Null result type, since Null is the marker for "don't check".
    if (c.type != TypeId::Null) {
        EXPECT_EQ((*result)->type_id(), c.type) << c.name;
    }
}

// Column references, literals broadcast to the batch's four rows, and IS [NOT] NULL. An index past
// the last column fails, and the message names the index and the column count (7).
TEST(EvaluateExpr, ColumnsLiteralsAndNullTests) {
    auto batch = expr_sample();
    const Case cases[] = {
        {"column shared", col(0), {"1", "-2", "null", "9223372036854775807"}},
        {"column past the end", col(7), {}, R"e(SqlExecution { message: "column index 7 out of range (7)", context: "evaluate_expr" })e"},
        {"int32 literal", i32(7), {"7", "7", "7", "7"}, {}, TypeId::Int32},
        {"null literal is Int32", null(), {"null", "null", "null", "null"}, {}, TypeId::Int32},
        {"utf8 literal", str("x"), {"x", "x", "x", "x"}, {}, TypeId::Utf8},
        {"binary literal", lit(LiteralValue::binary({1, 255})), {"01ff", "01ff", "01ff", "01ff"}, {}, TypeId::Binary},
        {"is null", is_null(col(3)), {"false", "false", "true", "false"}},
        {"is not null", is_not_null(col(2)), {"true", "true", "true", "false"}},
        {"is null without nulls", is_null(col(5)), {"false", "false", "false", "false"}},
        {"is null of a literal", is_null(null()), {"true", "true", "true", "true"}},
    };
    // Every case runs against the same shared batch.
    for (const auto& c : cases) check(c, *batch);
}

// Integer arithmetic fails on overflow or a zero divisor rather than yielding null. Float division
// by zero gives inf or NaN. Mixed Int32/Int64 operands and Utf8 are refused.
TEST(EvaluateExpr, Arithmetic) {
    auto batch = expr_sample();
    const Case cases[] = {
        {"int64 plus", bin(col(0), BO::Plus, col(5)), {"3", "-2", "null", "overflow"},
         R"e(Arrow { source: ArrowError("Arithmetic overflow: Overflow happened on: 9223372036854775807 + 1") })e"},
        {"int64 minus literal", bin(col(5), BO::Minus, i64(1)), {"1", "-1", "6", "0"}},
        {"int64 times", bin(col(5), BO::Multiply, col(5)), {"4", "0", "49", "1"}},
        {"divide by zero", bin(col(0), BO::Divide, col(5)), {},
         R"e(Arrow { source: ArrowError("Divide by zero error") })e"},
        {"modulo", bin(col(5), BO::Modulo, i64(4)), {"2", "0", "3", "1"}},
        {"int32 divide", bin(col(1), BO::Divide, i32(2)), {"1", "0", "2", "null"}, {}, TypeId::Int32},
        {"int32 overflow", bin(i32(kMinInt32), BO::Divide, i32(-1)), {},
         R"e(Arrow { source: ArrowError("Arithmetic overflow: Overflow happened on: -2147483648 / -1") })e"},
        {"float divide by zero", bin(col(2), BO::Divide, f64(0.0)), {"inf", "NaN", "NaN", "null"}},
        {"utf8 left", bin(col(3), BO::Plus, col(0)), {}, R"e(NotImplemented("arithmetic for type Utf8"))e"},
        {"mixed types", bin(col(1), BO::Plus, i64(1)), {}, R"e(NotImplemented("arithmetic between Int32 and Int64"))e"},
    };
    for (const auto& c : cases) {
        // A fourth expected value of "overflow" marks a case that fails on the whole batch yet
        // succeeds without row 3. Traced for c0 + c5: 1+2=3, -2+0=-2, null+7=null, then max+1
        // overflows.
        if (c.values.size() == 4 && c.values[3] == "overflow") {
            check({c.name, c.expr, {}, c.error}, *batch);
            // slice(0, 3) drops row 3, the only row that overflows.
            check({c.name, c.expr, {"3", "-2", "null"}}, *batch->slice(0, 3));
        } else {
            check(c, *batch);
        }
    }
}

// The cases show integers widened to Int64 or Float64 before comparing, NaN ordered above every
// number, and -0.0 below 0.0. Utf8 is ordered by bytes. Any null operand gives null, and Boolean
// or Utf8-against-Int64 comparisons are refused.
TEST(EvaluateExpr, ComparisonsWidenAndOrderTotally) {
    auto batch = expr_sample();
    const Case cases[] = {
        {"int64 column < int64 literal", bin(col(0), BO::Lt, i64(1)), {"false", "true", "null", "false"}},
        {"int32 column = int64 literal", bin(col(1), BO::Eq, i64(5)), {"false", "false", "true", "null"}},
        {"int64 column < float literal", bin(col(0), BO::Lt, f64(2.5)), {"true", "true", "null", "false"}},
        {"literal on the left", bin(i64(1), BO::Lt, col(0)), {"false", "false", "null", "true"}},
        {"float NaN is largest", bin(col(2), BO::Gt, f64(1e300)), {"false", "false", "true", "null"}},
        {"-0.0 below 0.0", bin(col(2), BO::Lt, f64(0.0)), {"false", "true", "false", "null"}},
        {"float = int32 column", bin(col(2), BO::GtEq, col(1)), {"false", "false", "true", "null"}},
        {"utf8 bytes", bin(col(3), BO::LtEq, str("abd")), {"true", "false", "null", "true"}},
        {"utf8 not equal", bin(str("abc"), BO::NotEq, col(3)), {"false", "true", "null", "true"}},
        {"null literal vs int64", bin(col(0), BO::Eq, null()), {"null", "null", "null", "null"}},
        {"null = null", bin(null(), BO::Eq, null()), {"null", "null", "null", "null"}},
        {"boolean", bin(col(4), BO::Eq, boolean(true)), {}, R"e(NotImplemented("comparison for type Boolean"))e"},
        {"utf8 vs int64", bin(col(3), BO::Eq, col(0)), {}, R"e(NotImplemented("comparison between Utf8 and Int64"))e"},
    };
    for (const auto& c : cases) check(c, *batch);
}

// A definite operand decides the result over a null: false AND null is false, and true OR null is
// true. Otherwise null wins. Row 0 gives true AND null = null and true OR null = true.
TEST(EvaluateExpr, AndOrFollowThreeValuedLogic) {
    auto batch = expr_sample();
    // c4 is true, false, null, true; c6 is null, null, null, false.
    const Case cases[] = {
        {"and", bin(col(4), BO::And, col(6)), {"null", "false", "null", "false"}},
        {"or", bin(col(4), BO::Or, col(6)), {"true", "null", "null", "true"}},
        {"false and null", bin(boolean(false), BO::And, col(6)), {"false", "false", "false", "false"}},
        {"true or null", bin(col(6), BO::Or, boolean(true)), {"true", "true", "true", "true"}},
        {"not boolean", bin(col(4), BO::And, col(0)), {}, R"e(NotImplemented("And of Boolean and Int64"))e"},
    };
    for (const auto& c : cases) check(c, *batch);
}

// Case mapping may change string length (a single character can upper-case to two). ROUND rounds
// halves away from zero (2.5 to 3.0, -2.5 to -3.0) and accepts negative digit counts (1250 to 1300
// at -2). A null digit count gives null. Some functions are refused as not implemented.
TEST(EvaluateExpr, ScalarFunctions) {
    auto batch = expr_sample();
    // A separate Int32 batch, because ABS refuses c0's Int64.
    auto abs_min = batch_of({int32s({kMinInt32, -3, kNull})});
    const Case cases[] = {
        {"upper", fn(SF::Upper, {col(3)}), {"ABC", "H\xc3\x89LLO", "null", " \t X\xe2\x80\x83"}},
        {"upper grows", fn(SF::Upper, {str("stra\xc3\x9f" "e")}), {"STRASSE", "STRASSE", "STRASSE", "STRASSE"}},
        {"lower", fn(SF::Lower, {str("\xce\x8c\xce\xa3")}), {"\xcf\x8c\xcf\x82", "\xcf\x8c\xcf\x82", "\xcf\x8c\xcf\x82", "\xcf\x8c\xcf\x82"}},
        {"upper of int64", fn(SF::Upper, {col(0)}), {},
         R"e(SqlExecution { message: "UPPER requires StringArray but found Int64", context: "UPPER" })e"},
        {"length in bytes", fn(SF::Length, {col(3)}), {"3", "6", "null", "7"}, {}, TypeId::Int32},
        {"trim unicode white space", fn(SF::Trim, {col(3)}), {"abc", "h\xc3\xa9llo", "null", "x"}},
        {"concat skips nulls", fn(SF::Concat, {str("a"), null(), col(3)}), {"aabc", "ah\xc3\xa9llo", "a", "a \t x\xe2\x80\x83"}},
        {"concat of a number", fn(SF::Concat, {str("a"), i32(1)}), {}, R"e(SqlExecution { message: "CONCAT requires StringArray but found Int32", context: "CONCAT" })e"},
        {"concat", fn(SF::Concat, {col(3), str("-"), col(3)}), {"abc-abc", "h\xc3\xa9llo-h\xc3\xa9llo", "-", " \t x\xe2\x80\x83- \t x\xe2\x80\x83"}},
        {"abs float", fn(SF::Abs, {col(2)}), {"1.5", "0.0", "NaN", "null"}},
        {"abs int64", fn(SF::Abs, {col(0)}), {}, R"e(NotImplemented("ABS for Int64"))e"},
        {"round", fn(SF::Round, {f64(2.5)}), {"3.0", "3.0", "3.0", "3.0"}},
        {"round negative half", fn(SF::Round, {f64(-2.5)}), {"-3.0", "-3.0", "-3.0", "-3.0"}},
        {"round digits", fn(SF::Round, {f64(1.26), i32(1)}), {"1.3", "1.3", "1.3", "1.3"}},
        {"round negative digits", fn(SF::Round, {f64(1250.0), col(1)}), {"1250.0", "1250.0", "1250.0", "null"}},
        {"round tens", fn(SF::Round, {f64(1250.0), i64(-2)}), {"1300.0", "1300.0", "1300.0", "1300.0"}},
        {"round int64", fn(SF::Round, {col(0)}), {},
         R"e(SqlExecution { message: "ROUND requires float argument", context: "ROUND" })e"},
        {"sqrt", fn(SF::Sqrt, {f64(-1.0)}), {"NaN", "NaN", "NaN", "NaN"}},
        {"sqrt int", fn(SF::Sqrt, {col(1)}), {}, R"e(SqlExecution { message: "SQRT requires float argument", context: "SQRT" })e"},
        {"ceil", fn(SF::Ceil, {col(2)}), {}, R"e(NotImplemented("Scalar function Ceil"))e"},
        {"substring", fn(SF::Substring, {col(3)}), {}, R"e(NotImplemented("Scalar function Substring"))e"},
        {"second", fn(SF::Second, {}), {}, R"e(NotImplemented("Scalar function Second"))e"},
        {"upper without argument", fn(SF::Upper, {}), {}, R"e(SqlExecution { message: "UPPER requires an argument", context: "UPPER" })e"},
    };
    // The two checks after this loop need their own batches and sit outside the table.
    for (const auto& c : cases) check(c, *batch);
    // col(0) here is the Int32 column of abs_min.
    auto abs_int = evaluate_expr(fn(SF::Abs, {col(0)}), *abs_min);
    ASSERT_TRUE(abs_int);
    EXPECT_EQ(texts(**abs_int), (Texts{"-2147483648", "3", "null"}));
    // Row 2 is the one where c3 is null, so CONCAT of nothing but a null gives the empty string,
    // not null.
    auto concat_nulls = evaluate_expr(fn(SF::Concat, {col(3)}), *batch->slice(2, 1));
    ASSERT_TRUE(concat_nulls);
    EXPECT_EQ(texts(**concat_nulls), (Texts{""}));
}

// NOW takes no argument and yields a single value. CURRENT_DATE with a column argument yields one
// value per row.
TEST(EvaluateExpr, ClockFunctions) {
    auto batch = expr_sample();
    auto now = evaluate_expr(fn(SF::Now, {}), *batch);
    ASSERT_TRUE(now);
    // Length 1 even though the batch has four rows.
    ASSERT_EQ((*now)->length(), 1u);
    EXPECT_EQ((*now)->type_id(), TypeId::Int64);
    // The clock reading changes between runs, so only a fixed lower bound is checked.
    EXPECT_GT((*now)->value<int64_t>(0), 1'700'000'000);
    auto per_row = evaluate_expr(fn(SF::CurrentDate, {col(0)}), *batch);
    ASSERT_TRUE(per_row);
    EXPECT_EQ((*per_row)->length(), 4u);
    // No row is null, not even row 2, where the argument c0 is null.
    EXPECT_EQ((*per_row)->null_count(), 0u);
}

}  // namespace
}  // namespace vyk::sql::testing
