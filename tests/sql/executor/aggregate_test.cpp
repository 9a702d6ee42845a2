// The hash aggregate: each function in each mode, with and without GROUP
// BY, SQL's NULL answers, exact integer sums, inputs long enough to be
// aggregated in runs, and the spill path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "executor_fixture.hpp"
#include "query/executor/operators/hash_aggregate.hpp"

namespace vyk::sql::testing {
namespace {

using AF = AggregateFunction;
using Rows = std::vector<std::string>;

// Leaves the spec's first field empty and reads column `input`. With counts_rows set, a Count
// counts every row, NULL or not. For example, over column 1 of sample() that is 5 against 3 for
// the plain Count.
AggregateSpec spec(AF func, uint64_t input, bool counts_rows = false) { return {std::nullopt, input, func, counts_rows}; }

// Keys come first, copied from the input's fields, then one "agg_" field per aggregate. The
// field's type comes from aggregate_output_type for the mode, so Partial and Final operators
// declare the state types they produce.
SchemaRef output_schema(const SchemaRef& input, const std::vector<uint64_t>& group_by,
                        const std::vector<AggregateSpec>& specs, AggregateMode mode) {
    std::vector<FieldRef> fields;
    for (uint64_t g : group_by) fields.push_back(input->field(g));
    for (const auto& s : specs)
        fields.push_back(make_field("agg_" + std::string(debug_name(s.func)), aggregate_output_type(s.func, mode)));
    return make_schema(std::move(fields));
}

std::unique_ptr<HashAggregateOperator> aggregate(OperatorPtr input, std::vector<uint64_t> group_by,
                                                 std::vector<AggregateSpec> specs, AggregateMode mode) {
    // The schema is read from `input` before `input` is moved into the operator.
    auto schema = output_schema(input->schema(), group_by, specs, mode);
    return std::make_unique<HashAggregateOperator>(std::move(group_by), std::move(specs), mode, std::move(input),
                                                   schema);
}

// A Final aggregate over a Partial one, as the optimizer plans every query.
std::unique_ptr<HashAggregateOperator> two_phase(OperatorPtr input, std::vector<uint64_t> group_by,
                                                 std::vector<AggregateSpec> specs) {
    auto partial = aggregate(std::move(input), group_by, specs, AggregateMode::Partial);
    std::vector<uint64_t> keys;
    std::vector<AggregateSpec> finals;
    // In the Partial output the keys sit at columns 0 to k-1 and aggregate i's state sits at
    // column k+i. The Final specs are renumbered to those positions, keeping func and counts_rows.
    // For example, group_by {0} with six specs gives Final keys {0} and specs reading columns 1 to
    // 6.
    for (size_t k = 0; k < group_by.size(); ++k) keys.push_back(k);
    for (size_t i = 0; i < specs.size(); ++i) finals.push_back(spec(specs[i].func, group_by.size() + i, specs[i].counts_rows));
    return aggregate(std::move(partial), keys, finals, AggregateMode::Final);
}

// The expected row strings in the tests below list their values in this same order.
std::vector<AggregateSpec> every_function(uint64_t column) {
    return {spec(AF::Count, column, true), spec(AF::Count, column), spec(AF::Sum, column), spec(AF::Avg, column),
            spec(AF::Min, column), spec(AF::Max, column)};
}

// c0 Int64 group key, c1 Int32, c2 Int64, c3 Float64, c4 all null.
RecordBatchRef sample() {
    // Key column c0 puts rows 0, 2 and 4 in group 1 and rows 1 and 3 in group 2.
    return batch_of({int64s({1, 2, 1, 2, 1}), int32s({4, kNull, -6, kNull, 5}), int64s({10, 20, 30, kNull, kNull}),
                     float64s({0.5, std::nan(""), 1.5, std::nan(""), kNull}), int64s({kNull, kNull, kNull, kNull, kNull})});
}

TEST(HashAggregate, GlobalAggregatesInEveryMode) {
    struct Case {
        uint64_t column;
        std::string expected;  // COUNT(*), COUNT, SUM, AVG, MIN, MAX
    };
    const Case cases[] = {
        {1, "5|3|3.0|1.0|-6.0|5.0"},
        {2, "5|3|60.0|20.0|10.0|30.0"},
        {4, "5|0|null|null|null|null"},
    };
    // Each case must give the same row in Single mode over one batch and through two_phase over
    // the sample split 2 + 3. For column 1 the non-null values are 4, -6 and 5, giving COUNT 3,
    // SUM 3.0, AVG 1.0, MIN -6.0 and MAX 5.0. COUNT(*) is still 5.
    for (const auto& c : cases) {
        auto single = aggregate(source({sample()}), {}, every_function(c.column), AggregateMode::Single);
        EXPECT_EQ(drain(*single), (Rows{c.expected})) << c.column;
        auto split = two_phase(source({sample()->slice(0, 2), sample()->slice(2, 3)}), {}, every_function(c.column));
        EXPECT_EQ(drain(*split), (Rows{c.expected})) << c.column;
    }
    // NaN goes into sums; it is the largest value for MIN and MAX.
    auto floats = aggregate(source({sample()}), {}, every_function(3), AggregateMode::Single);
    // Column 3 holds 0.5, NaN, 1.5, NaN and NULL. COUNT gives 4, so NaN counts as a value. SUM and
    // AVG become NaN. MIN is 0.5 and MAX is NaN.
    EXPECT_EQ(drain(*floats), (Rows{"5|4|NaN|NaN|0.5|NaN"}));
    auto all_nan = aggregate(source({batch_of({float64s({std::nan(""), std::nan("")})})}), {},
                             {spec(AF::Min, 0), spec(AF::Max, 0)}, AggregateMode::Single);
    EXPECT_EQ(drain(*all_nan), (Rows{"NaN|NaN"}));
}

// With no rows, a global aggregate still answers one row: counts of 0 and NULL for the rest. This
// holds for an empty batch in Single mode and for a source with no batches at all through
// two_phase. A grouped aggregate instead yields one batch of zero rows and then nullptr.
TEST(HashAggregate, GlobalAggregateOfNoRowsIsOneRow) {
    auto empty = sample()->slice(0, 0);
    auto single = aggregate(source({empty}, empty->schema()), {}, every_function(2), AggregateMode::Single);
    EXPECT_EQ(drain(*single), (Rows{"0|0|null|null|null|null"}));
    auto split = two_phase(source({}, empty->schema()), {}, every_function(2));
    EXPECT_EQ(drain(*split), (Rows{"0|0|null|null|null|null"}));
    auto grouped = aggregate(source({empty}, empty->schema()), {0}, every_function(2), AggregateMode::Single);
    auto batch = grouped->next();
    // next() returns a result holding a batch pointer; this checks both that the call succeeded
    // and that the pointer is non-null.
    ASSERT_TRUE(batch && *batch);
    EXPECT_EQ((*batch)->num_rows(), 0u);
    EXPECT_EQ(*grouped->next(), nullptr);
}

// Key 1 appears in row 0 and key 2 in row 1, so group 1 comes first. Over column 2, group 1 sees
// 10, 30 and NULL, giving COUNT 2 and SUM 40.0. Group 2 has only NULLs in column 1, so its COUNT
// is 0 and the rest are NULL.
TEST(HashAggregate, GroupsInOrderOfTheirFirstRow) {
    const std::pair<uint64_t, Rows> cases[] = {
        {1, {"1|3|3|3.0|1.0|-6.0|5.0", "2|2|0|null|null|null|null"}},
        {2, {"1|3|2|40.0|20.0|10.0|30.0", "2|2|1|20.0|20.0|20.0|20.0"}},
    };
    for (const auto& [column, expected] : cases) {
        auto single = aggregate(source({sample()}), {0}, every_function(column), AggregateMode::Single);
        EXPECT_EQ(drain(*single), expected);
        // A 3 + 2 split puts rows of both groups in both batches, so the Final phase has to merge
        // each group's two partial states.
        auto split = two_phase(source({sample()->slice(0, 3), sample()->slice(3, 2)}), {0}, every_function(column));
        EXPECT_EQ(drain(*split), expected);
    }
}

TEST(HashAggregate, KeysOfEveryKind) {
    double nan = std::nan("");
    auto batch = batch_of({float64s({nan, 0.0, -0.0, nan, kNull, 0.0, kNull}), strings({"a", "b", "c", "d", "e", "f", "g"}),
                           bools({true, false, true, kNull, false, false, kNull})});
    // NaN keys make one group, 0.0 and -0.0 differ, NULLs meet.
    auto by_float = aggregate(source({batch}), {0}, {spec(AF::Count, 1, true)}, AggregateMode::Single);
    // NaN rows 0 and 3 give one group of 2. 0.0 rows 1 and 5 give 2, -0.0 row 2 gives 1, and NULL
    // rows 4 and 6 give 2.
    EXPECT_EQ(drain(*by_float), (Rows{"NaN|2", "0.0|2", "-0.0|1", "null|2"}));
    auto by_bool = aggregate(source({batch}), {2}, {spec(AF::Count, 1)}, AggregateMode::Single);
    // true is in rows 0 and 2, false in rows 1, 4 and 5, and NULL in rows 3 and 6. Every string in
    // column 1 is non-null, so COUNT equals the group size.
    EXPECT_EQ(drain(*by_bool), (Rows{"true|2", "false|3", "null|2"}));
    auto by_two = aggregate(source({batch}), {2, 0}, {spec(AF::Count, 1)}, AggregateMode::Single);
    EXPECT_EQ(drain(*by_two).size(), 7u - 1u);  // only (false, 0.0) repeats

    // Integer keys over a narrow range, a wide one and the widest one
    // group alike (a direct table for the first, hashing for the others).
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    // Each case counts rows per key with COUNT(*) over the key column itself. Groups again follow
    // first appearance, so kMax (row 0) precedes kMin.
    const std::pair<RecordBatchRef, Rows> integer_cases[] = {
        {batch_of({int32s({-3, 7, -3, 5, 7})}), {"-3|2", "7|2", "5|1"}},
        {batch_of({int64s({1, int64_t{1} << 40, 1, -5})}), {"1|2", "1099511627776|1", "-5|1"}},
        {batch_of({int64s({kMax, kMin, kMax})}), {std::to_string(kMax) + "|2", std::to_string(kMin) + "|1"}},
    };
    for (const auto& [keys, expected] : integer_cases) {
        auto by_integer = aggregate(source({keys}), {0}, {spec(AF::Count, 0, true)}, AggregateMode::Single);
        EXPECT_EQ(drain(*by_integer), expected);
    }
}

TEST(HashAggregate, SumsNeverWrapAndAddFloatsInRowOrder) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    auto big = batch_of({int64s({kMax, kMax, 1})});
    auto exact = aggregate(source({big}), {}, {spec(AF::Sum, 0), spec(AF::Avg, 0)}, AggregateMode::Single);
    // kMax + kMax + 1 is exactly 2^64, past the int64 range, yet the SUM prints exactly. The AVG
    // is that sum divided by 3 and rounded to a double.
    EXPECT_EQ(drain(*exact), (Rows{"18446744073709551616.0|6148914691236516864.0"}));
    auto floats = batch_of({int64s({1, 1, 1}), float64s({1e16, 1.0, -1e16})});
    auto ordered = aggregate(source({floats}), {0}, {spec(AF::Sum, 1)}, AggregateMode::Single);
    // In a double, 1e16 + 1.0 rounds back to 1e16, and subtracting 1e16 then leaves 0.0. Only
    // adding in row order gives 0.0; adding the two large values first would leave 1.0.
    EXPECT_EQ(drain(*ordered), (Rows{"1|0.0"}));
}

TEST(HashAggregate, TypeErrors) {
    auto batch = batch_of({int64s({1}), strings({"x"}), bools({true})});
    struct Case {
        std::vector<uint64_t> group_by;
        AggregateSpec spec;
        AggregateMode mode;
        std::string error;
    };
    // Final mode reads the state columns of a Partial phase. It rejects raw columns whose types
    // differ: Utf8 where Sum wants Float64, Int64 where AVG wants a struct, and Utf8 where Count
    // wants Int64.
    const Case cases[] = {
        {{0}, spec(AF::Sum, 1), AggregateMode::Single, R"(NotImplemented("aggregate Sum for type Utf8"))"},
        {{}, spec(AF::Max, 2), AggregateMode::Partial, R"(NotImplemented("global aggregate Max for Boolean"))"},
        {{}, spec(AF::Sum, 1), AggregateMode::Final,
         R"(SqlExecution { message: "Expected Float64Array for Final Sum/Count", context: "HashAggregate Final" })"},
        {{0}, spec(AF::Avg, 0), AggregateMode::Final,
         R"(SqlExecution { message: "Expected StructArray for Final AVG", context: "HashAggregate Final" })"},
        {{0}, spec(AF::Count, 1), AggregateMode::Final,
         R"(SqlExecution { message: "Expected Int64Array for Final Count", context: "HashAggregate Final" })"},
    };
    for (const auto& c : cases) {
        auto op = aggregate(source({batch}), c.group_by, {c.spec}, c.mode);
        auto result = op->next();
        // Each error shows up on the first next(), and a second next() then reports the end with
        // nullptr.
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error().debug(), c.error);
        EXPECT_EQ(*op->next(), nullptr);  // done stays set after a failure
    }
    // COUNT, unlike the cases above, accepts a Boolean column.
    auto count_any = aggregate(source({batch}), {0}, {spec(AF::Count, 2)}, AggregateMode::Single);
    EXPECT_EQ(drain(*count_any), (Rows{"1|1"}));
}

TEST(HashAggregate, OneBatchPerRunAndAgainAfterReset) {
    auto op = aggregate(source({sample()}), {0}, {spec(AF::Count, 1)}, AggregateMode::Single);
    // Over column 1, group 1 has three non-null values (4, -6, 5) and group 2 has none.
    EXPECT_EQ(drain(*op), (Rows{"1|3", "2|0"}));
    EXPECT_EQ(*op->next(), nullptr);
    // reset() must succeed and let the same operator produce the same answer a second time.
    ASSERT_TRUE(op->reset());
    EXPECT_EQ(drain(*op), (Rows{"1|3", "2|0"}));
    // A null batch pointer as the source's second batch makes the first next() fail. After that,
    // next() reports the end.
    auto failing = aggregate(source({sample(), nullptr}, sample()->schema()), {0}, {spec(AF::Count, 1)},
                             AggregateMode::Single);
    EXPECT_FALSE(failing->next());
    EXPECT_EQ(*failing->next(), nullptr);
}

// Inputs of this many rows are aggregated in several runs whose totals merge.
constexpr int64_t kLongRows = 70'000;

// c0 Int64 key and c3 its Utf8 text, both with NULLs: 4000 keys in the
// first run (few enough to aggregate in runs), then keys seldom repeated,
// more than a run's rows in all, a few of them keys of the first run;
// c1 Int64 values
// near 2^62, where a double holds none of a run's sum exactly, with NULLs;
// c2 Float64 quarters, whose sums are exact in any order, with NULLs.
struct LongInput {
    // keys, ints and floats keep each row's values so the expected answer can be computed row by
    // row. `whole` holds the same rows as one batch with columns key, ints, floats and key text.
    std::vector<std::optional<int64_t>> keys, ints;
    std::vector<std::optional<double>> floats;
    RecordBatchRef whole;

    LongInput() {
        std::vector<std::optional<std::string>> key_texts;
        for (int64_t i = 0; i < kLongRows; ++i) {
            std::optional<int64_t> key;
            // Rows 3, 10, 17 and so on get a NULL key. Rows below 32768 cycle through keys 0 to
            // 3999, and later rows take (i × 7919) mod 1,000,003. Every key is therefore
            // non-negative.
            if (i % 7 != 3) key = i < 32768 ? i % 4000 : (i * 7919) % 1'000'003;
            keys.push_back(key);
            key_texts.push_back(key ? std::optional("k" + std::to_string(*key)) : std::nullopt);
            // Every fifth row is NULL, odd rows hold 2^62 + i and even rows hold -2^62. For
            // example, row 1 gives 2^62 + 1, row 2 gives -2^62 and row 0 is NULL.
            ints.push_back(i % 5 == 0 ? std::nullopt : std::optional(i % 2 ? (int64_t{1} << 62) + i : -(int64_t{1} << 62)));
            // Every eleventh row is NULL; row 3, for example, gives 3 × 0.25 - 100 = -99.25.
            floats.push_back(i % 11 == 0 ? std::nullopt : std::optional(double(i % 1000) * 0.25 - 100));
        }
        whole = batch_of({int64s(keys), int64s(ints), float64s(floats), strings(key_texts)});
    }

    // The rows in slices of the given sizes, repeated until all are used.
    std::vector<RecordBatchRef> batches(const std::vector<size_t>& sizes) const {
        std::vector<RecordBatchRef> out;
        // `first` advances by each slice's actual length, and the last slice is clipped to the
        // rows left. For example, sizes {1, 40000, 7, 20000, 12345} give slices 1, 40000, 7, 20000
        // and 9992. `sizes` must not be empty.
        for (size_t first = 0, i = 0; first < size_t(kLongRows); first += out.back()->num_rows(), ++i)
            out.push_back(whole->slice(first, std::min(sizes[i % sizes.size()], size_t(kLongRows) - first)));
        return out;
    }
};

std::vector<AggregateSpec> long_specs() {
    // The six functions run over the ints, then SUM, AVG, MIN and MAX over the floats.
    // long_expected's row array lists them in the same order.
    return {spec(AF::Count, 1, true), spec(AF::Count, 1), spec(AF::Sum, 1), spec(AF::Avg, 1), spec(AF::Min, 1),
            spec(AF::Max, 1),         spec(AF::Sum, 2),   spec(AF::Avg, 2), spec(AF::Min, 2), spec(AF::Max, 2)};
}

// An answer of long_specs(): the keys as shown, and each aggregate's
// column as numbers (NULL as nullopt), compared as numbers to keep the
// large answers quick to check.
struct LongAnswer {
    // Keys are kept as shown text so that Int64 and Utf8 key columns compare alike.
    Rows keys;
    std::vector<std::vector<std::optional<double>>> values;

    // The defaulted comparison requires equal keys and equal values, position by position.
    bool operator==(const LongAnswer&) const = default;
};

LongAnswer answer_of(Operator& op, bool grouped) {
    // Only the first batch is read, so the test expects the whole answer in one batch. A failed or
    // missing batch records a failure and returns an empty answer, which cannot equal the expected
    // one.
    auto batch = op.next();
    EXPECT_TRUE(batch && *batch);
    if (!batch || !*batch) return {};
    LongAnswer out;
    // When grouped, column 0 holds the keys and the aggregates start at column 1.
    if (grouped) out.keys = texts(*(*batch)->column(0));
    for (size_t c = grouped ? 1 : 0; c < (*batch)->num_columns(); ++c) {
        const Array& column = *(*batch)->column(c);
        auto& values = out.values.emplace_back();
        for (size_t r = 0; r < column.length(); ++r) {
            // Int64 columns, such as counts, are widened to double. Any other column is read as
            // doubles.
            if (column.is_null(r)) values.push_back(std::nullopt);
            else if (column.type_id() == TypeId::Int64) values.push_back(double(column.values<int64_t>()[r]));
            else values.push_back(column.values<double>()[r]);
        }
    }
    return out;
}

// The answer of long_specs() computed one row at a time, groups in order of
// their first row, keys shown with `key_prefix` (no key when `grouped` is
// false).
LongAnswer long_expected(const LongInput& input, bool grouped, const std::string& key_prefix) {
    struct Group {
        int64_t rows = 0, ints = 0, floats = 0;
        // A 128-bit sum holds any number of int64 values near 2^62 without wrapping. It is rounded
        // to a double only once, when the row is built.
        __int128 int_sum = 0;
        double float_sum = 0;
        std::optional<int64_t> int_min, int_max;
        std::optional<double> float_min, float_max;
    };
    // Real keys are never negative, so -1 cannot collide with a key that exists.
    constexpr int64_t kNullKey = -1;
    std::vector<int64_t> order;
    std::unordered_map<int64_t, Group> groups;
    for (int64_t i = 0; i < kLongRows; ++i) {
        // Without grouping, every row lands in the single group 0.
        int64_t key = grouped ? input.keys[i].value_or(kNullKey) : 0;
        auto [it, added] = groups.try_emplace(key);
        if (added) order.push_back(key);
        Group& g = it->second;
        ++g.rows;
        if (auto v = input.ints[i]) {
            ++g.ints;
            g.int_sum += *v;
            // value_or(*v) seeds MIN and MAX with the group's first non-null value.
            g.int_min = std::min(g.int_min.value_or(*v), *v);
            g.int_max = std::max(g.int_max.value_or(*v), *v);
        }
        if (auto v = input.floats[i]) {
            ++g.floats;
            g.float_sum += *v;
            g.float_min = std::min(g.float_min.value_or(*v), *v);
            g.float_max = std::max(g.float_max.value_or(*v), *v);
        }
    }
    // A group with no non-null input gets NULL for SUM and AVG, as SQL answers. MIN and MAX stay
    // nullopt by themselves.
    auto present = [](int64_t count, double v) { return count ? std::optional(v) : std::nullopt; };
    auto as_double = [](std::optional<int64_t> v) { return v ? std::optional(double(*v)) : std::nullopt; };
    LongAnswer out;
    out.values.resize(long_specs().size());
    for (int64_t key : order) {
        const Group& g = groups[key];
        // key_prefix is "" for the Int64 key column and "k" for the text column c3, matching how
        // each prints.
        if (grouped) out.keys.push_back(key == kNullKey ? "null" : key_prefix + std::to_string(key));
        const std::optional<double> row[] = {
            double(g.rows),
            double(g.ints),
            present(g.ints, double(g.int_sum)),
            present(g.ints, double(g.int_sum) / double(g.ints)),
            as_double(g.int_min),
            as_double(g.int_max),
            present(g.floats, g.float_sum),
            present(g.floats, g.float_sum / double(g.floats)),
            g.float_min,
            g.float_max,
        };
        // Each row's ten values go to the ten per-aggregate columns.
        for (size_t c = 0; c < out.values.size(); ++c) out.values[c].push_back(row[c]);
    }
    return out;
}

TEST(HashAggregate, LongInputsAnswerAsOnePassDoes) {
    LongInput input;
    const std::vector<std::vector<size_t>> layouts = {{size_t(kLongRows)}, {1, 40000, 7, 20000, 12345}};
    struct Case {
        std::vector<uint64_t> group_by;
        LongAnswer expected;
    };
    // The cases are the global answer, groups by Int64 key and groups by text key. Both key
    // columns must yield the same groups in the same order.
    const Case cases[] = {
        {{}, long_expected(input, false, "")},
        {{0}, long_expected(input, true, "")},
        {{3}, long_expected(input, true, "k")},
    };
    for (const auto& c : cases) {
        bool grouped = !c.group_by.empty();
        if (grouped) {
            EXPECT_GT(c.expected.keys.size(), 32768u);  // more groups than a run has rows
        }
        // Each case runs in Single mode over one whole batch and over uneven slices, then through
        // two_phase over the slices. Every run must match the row-by-row answer exactly.
        for (const auto& layout : layouts) {
            auto single = aggregate(source(input.batches(layout)), c.group_by, long_specs(), AggregateMode::Single);
            EXPECT_TRUE(answer_of(*single, grouped) == c.expected) << c.group_by.size() << " " << layout.size();
        }
        auto split = two_phase(source(input.batches(layouts[1])), c.group_by, long_specs());
        EXPECT_TRUE(answer_of(*split, grouped) == c.expected) << c.group_by.size();
    }
}

TEST(HashAggregate, LongFloatSumsDoNotDependOnBatchSizes) {
    // Tenths sum with rounding, which must be the same however the rows
    // arrive in batches.
    std::vector<std::optional<int64_t>> keys;
    std::vector<std::optional<double>> tenths;
    for (int64_t i = 0; i < kLongRows; ++i) {
        keys.push_back(i % 3);
        tenths.push_back(double(i) / 10);
    }
    auto whole = batch_of({int64s(keys), float64s(tenths)});
    std::vector<RecordBatchRef> pieces;
    // Slice sizes grow as size × 3 + 1: 1, 4, 13, 40, …, 29524, and then the last 25719 rows. That
    // makes 11 batches.
    for (size_t first = 0, size = 1; first < size_t(kLongRows); first += size, size = size * 3 + 1)
        pieces.push_back(whole->slice(first, std::min(size, size_t(kLongRows) - first)));
    for (std::vector<uint64_t> group_by : {std::vector<uint64_t>{}, std::vector<uint64_t>{0}}) {
        auto specs = {spec(AF::Sum, 1), spec(AF::Avg, 1)};
        auto one = aggregate(source({whole}), group_by, specs, AggregateMode::Single);
        auto many = aggregate(source(pieces), group_by, specs, AggregateMode::Single);
        // Rows are compared as printed text, so the rounded float sums must agree to every printed
        // digit.
        EXPECT_EQ(drain(*one), drain(*many)) << group_by.size();
    }
}

TEST(HashAggregate, LongInputErrors) {
    // A slice size of 30000 splits the rows into batches of 30000, 30000 and 10000, grouped by key
    // column 0.
    auto batches = LongInput().batches({30000});
    struct Case {
        AggregateSpec spec;
        std::string error;
    };
    const Case cases[] = {
        {spec(AF::Sum, 3), R"(NotImplemented("aggregate Sum for type Utf8"))"},
        {spec(AF::Min, 3), R"(NotImplemented("aggregate Min for type Utf8"))"},
    };
    for (const auto& c : cases) {
        auto op = aggregate(source(batches), {0}, {c.spec}, AggregateMode::Single);
        auto result = op->next();
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error().debug(), c.error);
    }
    // A batch in a later run whose column has another type.
    auto disagreeing = batches;
    disagreeing.push_back(batch_of({int64s({1}), float64s({1.0}), float64s({1.0}), strings({"k1"})}));
    auto op = aggregate(source(disagreeing), {0}, {spec(AF::Sum, 1)}, AggregateMode::Single);
    auto result = op->next();
    ASSERT_FALSE(result);
    // Only part of the display text is checked: that it names column 1.
    EXPECT_NE(result.error().display().find("disagree at column 1"), std::string::npos) << result.error().display();
}

TEST(HashAggregate, IntegerSumsStayExactAcrossRuns) {
    // 2^62 + 1 in the first run and -2^62 in the last: only exact run sums
    // leave the 1.
    std::vector<std::optional<int64_t>> keys(kLongRows, 7), values(kLongRows, kNull);
    values.front() = (int64_t{1} << 62) + 1;
    values.back() = -(int64_t{1} << 62);
    auto batch = batch_of({int64s(keys), int64s(values)});
    auto grouped = aggregate(source({batch}), {0}, {spec(AF::Sum, 1), spec(AF::Avg, 1)}, AggregateMode::Single);
    EXPECT_EQ(drain(*grouped), (Rows{"7|1.0|0.5"}));
    // The global case goes through two_phase, so the exact sum has to survive the Partial state as
    // well.
    auto global = two_phase(source({batch}), {}, {spec(AF::Sum, 1), spec(AF::Avg, 1)});
    EXPECT_EQ(drain(*global), (Rows{"1.0|0.5"}));
}

std::vector<RecordBatchRef> many_batches() {
    std::vector<RecordBatchRef> out;
    for (int b = 0; b < 30; ++b) {
        std::vector<std::optional<int64_t>> keys, values;
        for (int64_t i = 0; i < 100; ++i) {
            // For n = b × 100 + i, the key is NULL when n is a multiple of 37 and n mod 23
            // otherwise. For example, n = 0 has both key and value NULL, and n = 23 has key 0 and
            // value 23.
            keys.push_back((b * 100 + i) % 37 == 0 ? std::nullopt : std::optional((b * 100 + i) % 23));
            values.push_back((b * 100 + i) % 11 == 0 ? std::nullopt : std::optional(b * 100 + i));
        }
        out.push_back(batch_of({int64s(keys), int64s(values)}));
    }
    return out;
}

// The spilling run is compared only after sorting, so its groups need not come out in
// first-appearance order.
Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// For each mode, with and without grouping, the same operator is built twice. One copy runs in
// memory and the other with a spill state, and their sorted rows must be equal. The Final case
// reuses two_phase's renumbering but keeps the loop's mode.
TEST(HashAggregate, SpillPathGivesTheInMemoryResult) {
    for (AggregateMode mode : {AggregateMode::Single, AggregateMode::Partial, AggregateMode::Final}) {
        for (std::vector<uint64_t> group_by : {std::vector<uint64_t>{0}, std::vector<uint64_t>{}}) {
            auto make = [&] {
                auto specs = every_function(1);
                if (mode != AggregateMode::Final) return aggregate(source(many_batches()), group_by, specs, mode);
                // A Final operator over the partial states of the data.
                auto partial = aggregate(source(many_batches()), group_by, specs, AggregateMode::Partial);
                std::vector<uint64_t> keys;
                std::vector<AggregateSpec> finals;
                for (size_t k = 0; k < group_by.size(); ++k) keys.push_back(k);
                for (size_t i = 0; i < specs.size(); ++i) finals.push_back(spec(specs[i].func, keys.size() + i, specs[i].counts_rows));
                return aggregate(std::move(partial), keys, finals, mode);
            };
            auto in_memory = make();
            Rows expected = sorted(drain(*in_memory));
            auto spilling = make();
            auto state = AggregateSpillState::create(4096);
            ASSERT_TRUE(state);
            // The directory path is saved before the state is moved into the operator.
            std::string dir = state->spill_dir.path();
            spilling->set_spill(std::move(*state));
            EXPECT_EQ(sorted(drain(*spilling)), expected) << debug_name(mode) << " " << group_by.size();
            // A spill file must appear only in the modes that read raw rows.
            if (mode != AggregateMode::Final) {
                EXPECT_TRUE(std::filesystem::exists(dir + "/spill_0.ipc"));
            }
            // Destroying the operator must remove its spill directory.
            spilling.reset();
            EXPECT_FALSE(std::filesystem::exists(dir));
        }
    }
}

TEST(HashAggregate, SpilledIntegerSumsStayExact) {
    // One spill file per row: a Float64 state would round 2^62 + 1 and lose
    // the 1 that only the exact sums keep.
    const int64_t big = int64_t{1} << 62;
    // The sum is (2^62 + 1) + 5 - 2^62 + 0 + (max + min = -1), which is 5. The AVG is 5 / 6.
    const int64_t values[] = {big + 1, 5, -big, 0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    std::vector<RecordBatchRef> rows;
    // Column 2 is an all-NULL Int32 column, so its SUM and AVG are NULL.
    for (int64_t value : values) rows.push_back(batch_of({int64s({7}), int64s({value}), int32s({kNull})}));
    const std::vector<AggregateSpec> specs = {spec(AF::Sum, 1), spec(AF::Avg, 1), spec(AF::Sum, 2), spec(AF::Avg, 2)};
    for (std::vector<uint64_t> group_by : {std::vector<uint64_t>{0}, std::vector<uint64_t>{}}) {
        const std::string key = group_by.empty() ? "" : "7|";
        auto in_memory = aggregate(source(rows), group_by, specs, AggregateMode::Single);
        EXPECT_EQ(drain(*in_memory), (Rows{key + "5.0|0.8333333333333334|null|null"}));
        auto spilling = aggregate(source(rows), group_by, specs, AggregateMode::Single);
        // With a spill state of 1, each row goes to a spill file of its own, as the comment above
        // describes.
        auto state = AggregateSpillState::create(1);
        ASSERT_TRUE(state);
        spilling->set_spill(std::move(*state));
        EXPECT_EQ(drain(*spilling), (Rows{key + "5.0|0.8333333333333334|null|null"})) << group_by.size();
    }
}

}  // namespace
}  // namespace vyk::sql::testing
