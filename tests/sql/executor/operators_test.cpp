// The batch-at-a-time operators (filter, projection, limit) and the sort.
#include <gtest/gtest.h>

#include <cmath>

#include "executor_fixture.hpp"
#include "query/executor/operators/filter.hpp"
#include "query/executor/operators/limit.hpp"
#include "query/executor/operators/projection.hpp"
#include "query/executor/operators/sort.hpp"

namespace vyk::sql::testing {
namespace {

// Wraps the values as one Int64 column, each empty optional a null, so every batch in these tests
// has its data at column 0.
RecordBatchRef numbers(std::vector<std::optional<int64_t>> values) { return batch_of({int64s(values)}); }

TEST(FilterOperator, KeepsTrueRowsAndNeverHandsOutAnEmptyBatch) {
    auto predicate = bin(col(0), BinaryOperator::Gt, lit(LiteralValue::int64(2)));
    // The null in the first batch makes the predicate null, which drops the row just as false
    // does. Batches {1, 2} and {} leave nothing, so the second next() must keep pulling until {9}.
    FilterOperator filter(predicate, source({numbers({1, 3, kNull, 5}), numbers({1, 2}), numbers({}), numbers({9})}));
    auto first = filter.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(rows(**first), (std::vector<std::string>{"3", "5"}));
    auto second = filter.next();  // passes over the batch left empty and the empty one
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(rows(**second), (std::vector<std::string>{"9"}));
    // The end of input is a successful result holding nullptr, not an error.
    EXPECT_EQ(*filter.next(), nullptr);

    // When no batch has a matching row, the very first call already reports the end.
    FilterOperator none(predicate, source({numbers({1}), numbers({2})}));
    EXPECT_EQ(*none.next(), nullptr);
}

TEST(FilterOperator, PredicateErrors) {
    // An Int64 predicate, and one that fails: neither is evaluated on an empty batch.
    FilterOperator not_boolean(col(0), source({numbers({}), numbers({1})}));
    // The empty first batch is passed over unevaluated, so the type error only comes from the
    // second batch {1}.
    auto result = not_boolean.next();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), R"(TypeMismatch { expected: "BooleanArray", actual: "Int64" })");
    // Column 3 does not exist, but with only an empty batch the predicate never runs and the
    // filter simply ends.
    FilterOperator failing(col(3), source({numbers({})}));
    EXPECT_EQ(*failing.next(), nullptr);
    // Here next() comes back as a failure rather than as the end, so a failing input is not
    // mistaken for exhausted input.
    FilterOperator input_error(col(0), source({nullptr}));
    EXPECT_FALSE(input_error.next());
}

TEST(ProjectionOperator, EvaluatesPerBatchAndChecksTheDeclaredTypes) {
    auto schema = make_schema({make_field("doubled", TypeId::Int64), make_field("big", TypeId::Boolean)});
    std::vector<PhysicalExpr> exprs;
    exprs.push_back(bin(col(0), BinaryOperator::Plus, col(0)));
    exprs.push_back(bin(col(0), BinaryOperator::Gt, lit(LiteralValue::int64(1))));
    // For inputs 1 and 2, doubled gives 2 and 4 and big gives false and true. rows() joins each
    // row's values with a bar.
    ProjectionOperator projection(std::move(exprs), source({numbers({1, 2}), numbers({})}), schema);
    auto first = projection.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->schema(), schema);
    EXPECT_EQ(rows(**first), (std::vector<std::string>{"2|false", "4|true"}));
    auto empty = projection.next();  // one batch per input batch, empty ones too
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->num_rows(), 0u);
    EXPECT_EQ(*projection.next(), nullptr);

    auto input = numbers({1});
    // An empty expression list leaves the batch as it came, so the input's own schema is the
    // declared one.
    ProjectionOperator pass_through({}, source({input}), input->schema());
    EXPECT_EQ(*pass_through.next(), input);

    // ABS of an Int32 column evaluates to Int32 against a declared Float64.
    std::vector<PhysicalExpr> abs;
    abs.push_back({PhysicalExpr::ScalarFunc{ScalarFunction::Abs, {col(0)}}});
    ProjectionOperator mismatch(std::move(abs), source({batch_of({int32s({-1})})}),
                                make_schema({make_field("a", TypeId::Float64)}));
    // The type mismatch is not caught when the operator is built; it shows up at next() as an
    // Arrow error.
    auto failed = mismatch.next();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<err::Arrow>());
}

TEST(LimitOperator, SkipsAndCutsAtBatchEdges) {
    auto make = [] { return source({numbers({1, 2}), numbers({3, 4}), numbers({5, 6, 7, 8, 9, 10, 11, 12, 13, 14})}); };
    {
        auto input = make();
        auto* raw = input.get();
        // The arguments are limit 5 and offset 3. The offset swallows all of {1, 2} and the 3 of
        // {3, 4}, so the first output is 4. The remaining four rows of the limit come off the
        // front of the third batch.
        LimitOperator limit(std::move(input), 5, 3);
        EXPECT_EQ(rows(**limit.next()), (std::vector<std::string>{"4"}));
        EXPECT_EQ(rows(**limit.next()), (std::vector<std::string>{"5", "6", "7", "8"}));
        EXPECT_EQ(*limit.next(), nullptr);
        EXPECT_EQ(raw->pulls, 3u);  // the end came without pulling again
        // After reset() the offset and limit apply again from the start of the input, so a second
        // drain gives the same five rows.
        ASSERT_TRUE(limit.reset());
        EXPECT_EQ(drain(limit), (std::vector<std::string>{"4", "5", "6", "7", "8"}));
    }
    {
        auto input = make();
        auto* raw = input.get();
        // A limit of zero ends at once, without pulling a single input batch.
        LimitOperator zero(std::move(input), 0, 0);
        EXPECT_EQ(*zero.next(), nullptr);
        EXPECT_EQ(raw->pulls, 0u);
    }
    // The largest uint64 as limit means no cap. Offset 11 covers the first two batches (four rows)
    // and seven rows of the third, leaving 12, 13 and 14.
    LimitOperator offset_only(make(), std::numeric_limits<uint64_t>::max(), 11);
    EXPECT_EQ(drain(offset_only), (std::vector<std::string>{"12", "13", "14"}));
    // The first batch fits whole under the limit of 3, and the second is cut to its first row.
    LimitOperator three(source({numbers({1, 2}), numbers({3, 4})}), 3, 0);
    EXPECT_EQ(rows(**three.next()), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rows(**three.next()), (std::vector<std::string>{"3"}));
    EXPECT_EQ(*three.next(), nullptr);
    // Offset 1 consumes all of {1}, and that batch is not handed out. The {} that arrives empty is
    // passed on as an empty batch.
    LimitOperator passes_empty(source({numbers({1}), numbers({}), numbers({2})}), 5, 1);
    auto empty = passes_empty.next();
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->num_rows(), 0u);
}

// Drains the sort and checks that next() reports the end once more after the drain.
std::vector<std::string> sorted(std::vector<RecordBatchRef> input, std::vector<PhysicalSortKey> keys) {
    SortOperator sort(std::move(keys), source(std::move(input)));
    auto out = drain(sort);
    EXPECT_EQ(*sort.next(), nullptr);
    return out;
}

TEST(SortOperator, DirectionsNullsAndSeveralKeys) {
    double nan = std::nan("");
    auto a = batch_of({int64s({3, kNull, 1}), float64s({1.0, nan, -2.0})});
    // A key is a column, an ascending flag and an optional third flag. Left out, it puts the null
    // id first in both directions; false puts it last, as the third case shows.
    EXPECT_EQ(sorted({a}, {{0, true}}), (std::vector<std::string>{"null|NaN", "1|-2.0", "3|1.0"}));
    EXPECT_EQ(sorted({a}, {{0, false}}), (std::vector<std::string>{"null|NaN", "3|1.0", "1|-2.0"}));
    EXPECT_EQ(sorted({a}, {{0, true, false}}), (std::vector<std::string>{"1|-2.0", "3|1.0", "null|NaN"}));
    // Column 1 holds NaN, not null, so null placement does not apply. NaN sorts after -2.0 and
    // 1.0.
    EXPECT_EQ(sorted({a}, {{1, true}}), (std::vector<std::string>{"1|-2.0", "3|1.0", "null|NaN"}));
    auto pairs = batch_of({strings({"b", "a", "b", "a"}), int32s({1, 2, 3, kNull})});
    // The empty slice adds nothing and the one-row slice adds a second (b, 1). Ties on column 0
    // are broken by column 1, descending with nulls last. So a|2 precedes a|null, and b|3 precedes
    // both b|1 rows.
    EXPECT_EQ(sorted({pairs, pairs->slice(0, 0), pairs->slice(0, 1)}, {{0, true}, {1, false, false}}),
              (std::vector<std::string>{"a|2", "a|null", "b|3", "b|1", "b|1"}));
    EXPECT_TRUE(sorted({numbers({})}, {{0, true}}).empty());
}

TEST(SortOperator, OneBatchThenTheEndAndAgainAfterReset) {
    // All input batches, the empty one included, come out merged as one sorted batch.
    SortOperator sort({{0, true}}, source({numbers({2, 1}), numbers({}), numbers({5, 0, 4})}));
    auto first = sort.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(rows(**first), (std::vector<std::string>{"0", "1", "2", "4", "5"}));
    EXPECT_EQ(*sort.next(), nullptr);
    ASSERT_TRUE(sort.reset());
    EXPECT_EQ(rows(**sort.next()), (std::vector<std::string>{"0", "1", "2", "4", "5"}));

    // Key column 4 does not exist in a one-column batch; the failure shows at next().
    SortOperator bad_key({{4, true}}, source({numbers({1})}));
    EXPECT_FALSE(bad_key.next());
}

TEST(SortOperator, UnderALimitComputesOnlyThePrefix) {
    std::vector<RecordBatchRef> batches;
    std::vector<std::string> all;
    for (int b = 0; b < 4; ++b) {
        std::vector<std::optional<int64_t>> values;
        // Every thirteenth value is null, and b shifts the others, so the four batches hold
        // different values.
        for (int64_t i = 0; i < 300; ++i) values.push_back(i % 13 == 0 ? std::nullopt : std::optional((i * 37 + b) % 1000));
        batches.push_back(numbers(values));
    }
    SortOperator full({{0, false, false}}, source(batches));
    auto everything = drain(full);
    // Offset 5 and limit 10 over the same descending, nulls-last sort must give exactly positions
    // 5 to 14 of the full order.
    LimitOperator limit(std::make_unique<SortOperator>(std::vector<PhysicalSortKey>{{0, false, false}}, source(batches)),
                        10, 5);
    EXPECT_EQ(drain(limit), std::vector<std::string>(everything.begin() + 5, everything.begin() + 15));
}

}  // namespace
}  // namespace vyk::sql::testing
