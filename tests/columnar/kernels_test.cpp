// Kernels over whole arrays: arithmetic, comparison, boolean logic, casts,
// value display, filter, take, concatenation and sorting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "array_helpers.hpp"
#include "columnar/kernels/arithmetic.hpp"
#include "columnar/kernels/boolean.hpp"
#include "columnar/kernels/cast.hpp"
#include "columnar/kernels/compare.hpp"
#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "columnar/kernels/sort.hpp"

namespace vyk::columnar {
namespace {

using namespace testing;
constexpr auto kNull = std::nullopt;

TEST(ArithmeticTest, IntegersAreCheckedAndSkipNullRows) {
    // b is 0 in row 1, where a is null. Divide and Remainder still succeed, which shows null rows
    // are skipped rather than computed.
    auto a = int64s({7, kNull, -7, 5});
    auto b = int64s({2, 0, 2, kNull});
    EXPECT_EQ(texts(**arithmetic(ArithmeticOp::Add, *a, *b)), (Texts{"9", "null", "-5", "null"}));
    // Division truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1.
    EXPECT_EQ(texts(**arithmetic(ArithmeticOp::Divide, *a, *b)), (Texts{"3", "null", "-3", "null"}));
    EXPECT_EQ(texts(**arithmetic(ArithmeticOp::Remainder, *a, *b)), (Texts{"1", "null", "-1", "null"}));

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        ArithmeticOp op;
        int64_t x, y;
        const char* error;
    };
    // Each bad pair sits in row 1, after a harmless 1 op 1 row, so the check must reach later
    // rows. kMin / -1 and kMin % -1 overflow because -kMin is one more than kMax. A zero divisor
    // has its own error with no operands.
    const Case cases[] = {
        {ArithmeticOp::Add, kMax, 1, "Arithmetic overflow: Overflow happened on: 9223372036854775807 + 1"},
        {ArithmeticOp::Subtract, kMin, 1, "Arithmetic overflow: Overflow happened on: -9223372036854775808 - 1"},
        {ArithmeticOp::Multiply, kMax, 2, "Arithmetic overflow: Overflow happened on: 9223372036854775807 * 2"},
        {ArithmeticOp::Divide, kMin, -1, "Arithmetic overflow: Overflow happened on: -9223372036854775808 / -1"},
        {ArithmeticOp::Remainder, kMin, -1, "Arithmetic overflow: Overflow happened on: -9223372036854775808 % -1"},
        {ArithmeticOp::Divide, 5, 0, "Divide by zero error"},
        {ArithmeticOp::Remainder, 5, 0, "Divide by zero error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(arithmetic(c.op, *int64s({1, c.x}), *int64s({1, c.y}))), c.error);
    // Int32 overflows at its own width.
    EXPECT_FALSE(arithmetic(ArithmeticOp::Add, *int32s({std::numeric_limits<int32_t>::max()}), *int32s({1})));
}

TEST(ArithmeticTest, FloatsFollowIeee) {
    // Float division by zero follows IEEE instead of failing: 5 / 0 is inf, -1 / 0 is -inf and 0 /
    // 0 is NaN.
    auto r = arithmetic(ArithmeticOp::Divide, *float64s({5.0, -1.0, 0.0}), *float64s({0.0, 0.0, 0.0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(texts(**r), (Texts{"inf", "-inf", "NaN"}));
}

// Operands must have the same type, with no widening from Int32 to Int64. They must also have the
// same length and a numeric type.
TEST(ArithmeticTest, RejectsMismatchedOperands) {
    EXPECT_EQ(error_text(arithmetic(ArithmeticOp::Add, *int32s({1}), *int64s({1}))),
              "Invalid argument error: Cannot perform arithmetic operation between array of type Int32 and array of "
              "type Int64");
    EXPECT_FALSE(arithmetic(ArithmeticOp::Add, *int64s({1}), *int64s({1, 2})));
    EXPECT_FALSE(arithmetic(ArithmeticOp::Add, *strings({"a"}), *strings({"b"})));
}

TEST(CompareTest, SixOperatorsWithNulls) {
    auto a = int64s({1, 2, 3, kNull});
    auto b = int64s({2, 2, 2, 1});
    struct Case {
        CompareOp op;
        Texts expected;
    };
    const Case cases[] = {
        {CompareOp::Eq, {"false", "true", "false", "null"}},  {CompareOp::NotEq, {"true", "false", "true", "null"}},
        {CompareOp::Lt, {"true", "false", "false", "null"}},  {CompareOp::LtEq, {"true", "true", "false", "null"}},
        {CompareOp::Gt, {"false", "false", "true", "null"}},  {CompareOp::GtEq, {"false", "true", "true", "null"}},
    };
    // Every operator gives null on row 3, where a is null, whatever b holds.
    for (const auto& c : cases) EXPECT_EQ(texts(**compare(c.op, *a, *b)), c.expected);
}

// Floats compare in a total order. NaN equals NaN and is greater than everything, including
// infinity, and -0.0 is less than 0.0.
TEST(CompareTest, FloatsInTotalOrderAndBytesUnsigned) {
    double nan = std::nan("");
    auto a = float64s({nan, nan, -0.0, 1.0});
    auto b = float64s({nan, std::numeric_limits<double>::infinity(), 0.0, nan});
    EXPECT_EQ(texts(**compare(CompareOp::Eq, *a, *b)), (Texts{"true", "false", "false", "false"}));
    EXPECT_EQ(texts(**compare(CompareOp::Gt, *a, *b)), (Texts{"false", "true", "false", "false"}));
    EXPECT_EQ(texts(**compare(CompareOp::Lt, *a, *b)), (Texts{"false", "false", "true", "true"}));
    // Strings compare byte by byte as unsigned, so "\x7f" is less than a string starting with
    // 0xc3, and a prefix such as "ab" is less than "abc".
    auto s = strings({"abc", "ab", "\x7f", "b"});
    auto t = strings({"abd", "abc", "\xc3\xa9", "b"});
    EXPECT_EQ(texts(**compare(CompareOp::Lt, *s, *t)), (Texts{"true", "true", "true", "false"}));
    EXPECT_EQ(texts(**compare(CompareOp::Lt, *strings({"\x01"}, TypeId::Binary), *strings({"\xff"}, TypeId::Binary))),
              (Texts{"true"}));
}

TEST(CompareTest, AgainstAScalarMatchesTheArrayForm) {
    auto a = float64s({1.0, kNull, std::nan(""), -0.0, 2.5});
    Scalar two{TypeId::Float64, 2.0};
    // compare_scalar must agree with compare against the scalar repeated to the array's length,
    // for every operator and across the null, NaN and -0.0 rows.
    auto repeated = *make_repeated_array(two, 5);
    for (CompareOp op : {CompareOp::Eq, CompareOp::NotEq, CompareOp::Lt, CompareOp::LtEq, CompareOp::Gt, CompareOp::GtEq})
        EXPECT_EQ(texts(**compare_scalar(op, *a, two)), texts(**compare(op, *a, *repeated)));
    // After slice(1, 2), the rows are "abd" and null, so the scalar comparison must read from the
    // slice's offset.
    auto s = strings({"abc", "abd", kNull})->slice(1, 2);
    EXPECT_EQ(texts(**compare_scalar(CompareOp::GtEq, *s, {TypeId::Utf8, std::string("abd")})), (Texts{"true", "null"}));
    // A null scalar makes every row null.
    EXPECT_EQ(texts(**compare_scalar(CompareOp::Lt, *int32s({1, 2}), {TypeId::Int32, std::monostate{}})),
              (Texts{"null", "null"}));
    // flip gives the operator with its sides swapped: x < y holds exactly when y > x.
    EXPECT_EQ(flip(CompareOp::Lt), CompareOp::Gt);
    EXPECT_EQ(flip(CompareOp::GtEq), CompareOp::LtEq);
    // The scalar's type must match the array's exactly; Int64 does not match Int32.
    EXPECT_FALSE(compare_scalar(CompareOp::Eq, *int32s({1}), {TypeId::Int64, int64_t{1}}));
}

TEST(CompareTest, RejectsMismatchedOperands) {
    EXPECT_FALSE(compare(CompareOp::Eq, *int32s({1}), *int64s({1})));
    EXPECT_FALSE(compare(CompareOp::Eq, *int64s({1}), *int64s({1, 2})));
}

TEST(BooleanTest, AndOrFollowThreeValuedLogic) {
    // Every pair of true, false and null.
    auto a = bools({true, true, true, false, false, false, kNull, kNull, kNull});
    auto b = bools({true, false, kNull, true, false, kNull, true, false, kNull});
    // An operand that decides the result wins over null: false AND null is false, and true OR null
    // is true. Every other pair involving null is null.
    EXPECT_EQ(texts(**boolean_and(*a, *b)),
              (Texts{"true", "false", "null", "false", "false", "false", "null", "false", "null"}));
    EXPECT_EQ(texts(**boolean_or(*a, *b)),
              (Texts{"true", "true", "true", "true", "false", "null", "true", "null", "null"}));
    EXPECT_EQ(texts(**boolean_not(*a)),
              (Texts{"false", "false", "false", "true", "true", "true", "null", "null", "null"}));
    // Slices at odd offsets and runs longer than one 64-row word.
    EXPECT_EQ(texts(**boolean_and(*a->slice(3, 6), *b->slice(1, 6))),
              (Texts{"false", "false", "false", "false", "null", "null"}));
    std::vector<std::optional<bool>> many(200, true), other(200, kNull);
    // Slicing other from 3 puts index 130 at row 127. true OR anything is true, so the OR has no
    // nulls. The AND is null on the other 149 rows and false on row 127.
    other[130] = false;
    auto ored = **boolean_or(*bools(many)->slice(5, 150), *bools(other)->slice(3, 150));
    EXPECT_EQ(ored.null_count(), 0u);
    auto anded = **boolean_and(*bools(many)->slice(5, 150), *bools(other)->slice(3, 150));
    EXPECT_EQ(anded.null_count(), 149u);
    EXPECT_EQ(texts(anded)[127], "false");
    EXPECT_EQ(error_text(boolean_and(*a, *bools({true}))),
              "Compute error: Cannot perform bitwise operation on arrays of different length");
    // A non-boolean operand is refused, on top of the length check above.
    EXPECT_FALSE(boolean_or(*a, *int64s({1, 2, 3, 4})));
}

TEST(BooleanTest, NullTests) {
    auto a = int64s({1, kNull})->slice(1, 1);
    // The slice holds only the null row, so the test must read the slice's offset.
    EXPECT_EQ(texts(*is_null(*a)), (Texts{"true"}));
    EXPECT_EQ(texts(*is_not_null(*int64s({1, 2}))), (Texts{"true", "true"}));
    EXPECT_EQ(texts(*is_null(*make_null_array(TypeId::Null, 2))), (Texts{"true", "true"}));
    // is_null and is_not_null never return null rows, and a Null-typed array counts as null in
    // every row.
    EXPECT_EQ(is_null(*a)->null_count(), 0u);
}

TEST(CastTest, NumericCastsAreSafe) {
    auto widened = cast(int32s({1, kNull, -5}), TypeId::Int64);
    ASSERT_TRUE(widened);
    EXPECT_EQ((*widened)->type(), DataType(TypeId::Int64));
    EXPECT_EQ(texts(**widened), (Texts{"1", "null", "-5"}));
    // 2^53 + 1 has no exact double and rounds to 2^53, which is 9007199254740992.
    EXPECT_EQ(texts(**cast(int64s({(int64_t{1} << 53) + 1, 2}), TypeId::Float64)), (Texts{"9007199254740992.0", "2.0"}));
    // Values the target cannot hold become null.
    EXPECT_EQ(texts(**cast(int64s({300, -1, 7}), TypeId::UInt8)), (Texts{"null", "null", "7"}));
    // Float to integer truncates toward zero (2.9 becomes 2, -2.9 becomes -2). NaN and 1e30 become
    // null.
    EXPECT_EQ(texts(**cast(float64s({2.9, -2.9, std::nan(""), 1e30}), TypeId::Int32)),
              (Texts{"2", "-2", "null", "null"}));
    EXPECT_EQ(texts(**cast(bools({true, false}), TypeId::Int8)), (Texts{"1", "0"}));
}

TEST(CastTest, OtherCasts) {
    auto same = int64s({1});
    // A cast to the type the array already has returns the same object, checked by pointer.
    EXPECT_EQ(*cast(same, TypeId::Int64), same);
    EXPECT_EQ(texts(**cast(make_null_array(TypeId::Null, 2), TypeId::Int32)), (Texts{"null", "null"}));
    EXPECT_EQ(texts(**cast(float64s({1.0, 2.5, kNull}), TypeId::Utf8)), (Texts{"1.0", "2.5", "null"}));
    // Binary to Utf8 makes each invalid UTF-8 value null instead of failing the cast.
    EXPECT_EQ(texts(**cast(strings({"ok", "\xff"}, TypeId::Binary), TypeId::Utf8)), (Texts{"ok", "null"}));
    // Date32 days become Date64 values shown as midnight datetimes, and -1 is the day before the
    // epoch.
    EXPECT_EQ(texts(**cast(primitive<int32_t>(TypeId::Date32, {1, -1}), TypeId::Date64)),
              (Texts{"1970-01-02T00:00:00", "1969-12-31T00:00:00"}));
    EXPECT_EQ(error_text(cast(strings({"1"}), TypeId::Int64)), "Cast error: Casting from Utf8 to Int64 not supported");
}

TEST(DisplayTest, DatesAndTimestamps) {
    // Date32 counts days from 1970-01-01: 19723 is 2024-01-01 and -719162 is 0001-01-01.
    EXPECT_EQ(texts(*primitive<int32_t>(TypeId::Date32, {0, 19723, -719162})),
              (Texts{"1970-01-01", "2024-01-01", "0001-01-01"}));
    // Millisecond timestamps show three fractional digits. -1 counts back past the epoch to
    // 23:59:59.999 of the day before, rather than showing a negative fraction.
    EXPECT_EQ(texts(*primitive<int64_t>(DataType::timestamp(TimeUnit::Millisecond), {1500, -1})),
              (Texts{"1970-01-01T00:00:01.500", "1969-12-31T23:59:59.999"}));
    // A UTC zone adds a trailing Z.
    EXPECT_EQ(texts(*primitive<int64_t>(DataType::timestamp(TimeUnit::Second, "UTC"), {86400})),
              (Texts{"1970-01-02T00:00:00Z"}));
    // The extremes of the range display without overflowing.
    auto extremes = primitive<int64_t>(DataType::timestamp(TimeUnit::Nanosecond),
                                       {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
    EXPECT_EQ(texts(*extremes), (Texts{"1677-09-21T00:12:43.145224192", "2262-04-11T23:47:16.854775807"}));
}

TEST(SelectionTest, FilterDropsFalseAndNull) {
    auto values = strings({"a", kNull, "c", "d"});
    auto predicate = bools({true, true, kNull, true});
    // Only rows whose predicate is true are kept, so a null predicate drops its row. A null value
    // under a true predicate is kept as null.
    EXPECT_EQ(texts(**filter(*values, *predicate)), (Texts{"a", "null", "d"}));
    // The values slice holds null, "c" and "d", so false, true, true keeps c and d.
    EXPECT_EQ(texts(**filter(*values->slice(1, 3), *bools({false, true, true}))), (Texts{"c", "d"}));
    EXPECT_FALSE(filter(*values, *bools({true})));
    EXPECT_FALSE(filter(*values, *int64s({1, 1, 1, 1})));
}

TEST(SelectionTest, SelectionVectorOverWordsAndSlices) {
    std::vector<std::optional<bool>> values(300);
    // Rows divisible by 7 are null; other rows are true when divisible by 3.
    for (size_t i = 0; i < values.size(); ++i) values[i] = i % 7 == 0 ? std::optional<bool>() : std::optional(i % 3 == 0);
    auto predicate = bools(values);
    // Offsets 0, 1, 63, 64 and 77 put the slice start on and around 64-row word boundaries.
    // Cutting 5 rows off the end leaves a partial last word.
    for (size_t offset : {0, 1, 63, 64, 77}) {
        auto slice = predicate->slice(offset, 300 - offset - 5);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < slice->length(); ++i)
            if (slice->is_valid(i) && slice->bool_value(i)) expected.push_back(i);
        // selection_vector gives the slice-relative indices of rows that are both valid and true.
        EXPECT_EQ(selection_vector(*slice), expected) << offset;
    }
}

TEST(SelectionTest, TakeWithNullIndices) {
    auto values = int64s({10, kNull, 30});
    auto indices = primitive<uint32_t>(TypeId::UInt32, {2, kNull, 1, 0, 0});
    // A null index gives null, and so does an index that points at a null value (index 1).
    EXPECT_EQ(texts(**take(*values, *indices)), (Texts{"30", "null", "null", "10", "10"}));
    // The sliced indices are 1, 0, 0, so booleans are gathered as false, true, true.
    EXPECT_EQ(texts(**take(*bools({true, false}), *indices->slice(2, 3))), (Texts{"false", "true", "true"}));
    EXPECT_EQ(error_text(take(*values, *int64s({3}))),
              "Compute error: Array index out of bounds, cannot get item at index 3 from 3 entries");
    // Indices may be Int64, but a negative one is refused like an index past the end.
    EXPECT_FALSE(take(*values, *int64s({-1})));
}

TEST(SelectionTest, RecordBatches) {
    auto schema = make_schema({make_field("a", TypeId::Int64, false), make_field("b", TypeId::Utf8)});
    auto batch = *RecordBatch::make(schema, {int64s({1, 2, 3}), strings({"x", "y", "z"})});
    // Filter and take apply the same rows to every column of the batch.
    auto filtered = filter_record_batch(*batch, *bools({false, true, true}));
    ASSERT_TRUE(filtered);
    EXPECT_EQ(texts(*(*filtered)->column(1)), (Texts{"y", "z"}));
    auto taken = take_record_batch(*batch, *primitive<uint32_t>(TypeId::UInt32, {2, 0}));
    ASSERT_TRUE(taken);
    EXPECT_EQ(texts(*(*taken)->column(0)), (Texts{"3", "1"}));
    // A null index would put a null into the non-nullable column.
    EXPECT_FALSE(take_record_batch(*batch, *primitive<uint32_t>(TypeId::UInt32, {kNull})));
}

TEST(ConcatTest, ArraysOfEveryLayout) {
    // Sliced inputs must contribute only their own rows and nulls.
    EXPECT_EQ(texts(**concat({int64s({1, kNull}), int64s({3})->slice(0, 1)})), (Texts{"1", "null", "3"}));
    EXPECT_EQ(texts(**concat({strings({"a", "bc"})->slice(1, 1), strings({kNull, "d"})})), (Texts{"bc", "null", "d"}));
    EXPECT_EQ(texts(**concat({bools({true}), bools({kNull, false})})), (Texts{"true", "null", "false"}));
    EXPECT_EQ((*concat({make_null_array(TypeId::Null, 2), make_null_array(TypeId::Null, 1)}))->length(), 3u);
    EXPECT_EQ(error_text(concat({int64s({1}), int32s({1})})),
              "Invalid argument error: It is not possible to concatenate arrays of different data types.");
    // An empty list fails, since there is no type to give the result.
    EXPECT_FALSE(concat({}));
}

TEST(ConcatTest, Batches) {
    auto schema = make_schema({make_field("a", TypeId::Int64)});
    auto one = *RecordBatch::make(schema, {int64s({1})});
    auto two = *RecordBatch::make(schema, {int64s({2, 3})});
    // concat_batches takes the schema separately, so an empty list still gives a zero-row batch. A
    // batch whose column type differs from the schema is refused.
    auto joined = concat_batches(schema, {one, two->slice(1, 1)});
    ASSERT_TRUE(joined);
    EXPECT_EQ(texts(*(*joined)->column(0)), (Texts{"1", "3"}));
    EXPECT_EQ((*concat_batches(schema, {}))->num_rows(), 0u);
    auto other = *RecordBatch::make(make_schema({make_field("a", TypeId::Utf8)}), {strings({"x"})});
    EXPECT_FALSE(concat_batches(schema, {one, other}));
}

// Turns sort keys into row indices and gathers values in that order, failing the test if sorting
// fails.
Texts sorted(const ArrayRef& values, const std::vector<SortColumn>& keys) {
    auto indices = lexsort_to_indices(keys);
    EXPECT_TRUE(indices);
    return texts(**take(*values, **indices));
}

TEST(SortTest, DirectionAndNullPlacementPerKey) {
    auto v = int64s({3, kNull, 1, 2});
    // A SortColumn is the values, then descending, then nulls first. The default is ascending with
    // nulls first; {v, true, false} sorts descending with nulls last.
    EXPECT_EQ(sorted(v, {{v}}), (Texts{"null", "1", "2", "3"}));
    EXPECT_EQ(sorted(v, {{v, true, false}}), (Texts{"3", "2", "1", "null"}));
    EXPECT_EQ(sorted(v, {{v, false, false}}), (Texts{"1", "2", "3", "null"}));
    auto f = float64s({std::nan(""), 1.0, -std::numeric_limits<double>::infinity(), -0.0, 0.0});
    // Floats sort in the same total order as they compare: -inf, -0.0, 0.0, 1.0 and then NaN.
    EXPECT_EQ(sorted(f, {{f}}), (Texts{"-inf", "-0.0", "0.0", "1.0", "NaN"}));
    auto s = strings({"b", "\xc3\xa9", "a", "ab"});
    EXPECT_EQ(sorted(s, {{s}}), (Texts{"a", "ab", "b", "\xc3\xa9"}));
}

TEST(SortTest, LaterKeysBreakTies) {
    auto group = strings({"x", "y", "x", kNull, "y"});
    auto value = int64s({1, 2, 3, 4, kNull});
    // group sorts ascending with nulls last, and value breaks ties descending with nulls first.
    // The x rows give 3 then 1, the y rows give null then 2, and the null group, row 3, gives 4
    // last.
    auto indices = lexsort_to_indices({{group, false, false}, {value, true, true}});
    ASSERT_TRUE(indices);
    EXPECT_EQ(texts(**take(*value, **indices)), (Texts{"3", "1", "null", "2", "4"}));
    // Fixed-width and boolean first keys, whose nulls tie with each other.
    auto number = int64s({2, kNull, 1, 2, kNull});
    auto name = strings({"a", "b", "c", "d", "e"});
    // Ascending number puts the nulls (b, e) first, then 1 (c), then the two 2s (a, d). Descending
    // name orders each tie, giving e, b and d, a.
    EXPECT_EQ(sorted(name, {{number}, {name, true}}), (Texts{"e", "b", "c", "d", "a"}));
    auto flag = bools({true, kNull, false, true, kNull});
    // Descending flag with nulls last gives the true rows a and d, then false c, then the nulls b
    // and e. In each group the ties are ordered by ascending name.
    EXPECT_EQ(sorted(name, {{flag, true, false}, {name}}), (Texts{"a", "d", "c", "b", "e"}));
}

TEST(SortTest, LimitGivesThePrefixOfTheOrder) {
    std::vector<std::optional<int64_t>> values;
    // 7919 and 1000 share no factor, so the 900 non-null values are distinct. The only ties are
    // among the 100 nulls, and they look the same when displayed.
    for (int64_t i = 0; i < 1000; ++i) values.push_back(i % 10 == 3 ? std::nullopt : std::optional((i * 7919) % 1000));
    auto v = int64s(values);
    auto name = strings({"b", "a", kNull, "c", "a"});
    for (const auto& keys : std::vector<std::vector<SortColumn>>{{{v}}, {{v, true, false}}, {{v, false, false}}}) {
        auto all = *lexsort_to_indices(keys);
        for (size_t limit : {0, 1, 5, 150, 1000, 2000}) {
            // A limit returns the first min(limit, rows) indices of the full order, so 0 gives
            // none and 2000 gives all 1000.
            auto prefix = *lexsort_to_indices(keys, limit);
            ASSERT_EQ(prefix->length(), std::min<size_t>(limit, 1000));
            // Values are compared rather than indices, so the order among tied nulls does not
            // affect the result.
            EXPECT_EQ(texts(**take(*v, *prefix)), texts(**take(*v, *all->slice(0, prefix->length()))));
        }
    }
    // The top 3 in descending order with nulls last are c, b and one of the two a rows.
    EXPECT_EQ(texts(**take(*name, **lexsort_to_indices({{name, true, false}}, 3))), (Texts{"c", "b", "a"}));
}

TEST(SortTest, Errors) {
    EXPECT_EQ(error_text(lexsort_to_indices({})), "Invalid argument error: Sort requires at least one column");
    // Every key must have the same row count; a count of 1 against 2 is refused.
    EXPECT_EQ(error_text(lexsort_to_indices({{int64s({1})}, {int64s({1, 2})}})),
              "Compute error: lexical sort columns have different row counts");
}

}  // namespace
}  // namespace vyk::columnar
