// The hash join: each join type with duplicate and NULL keys, the build
// side, the memory limit, the NULL-filled types, and the partitioned mode
// giving the same rows as the in-memory join.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "executor_fixture.hpp"
#include "query/executor/hash_utils.hpp"
#include "query/executor/join_hash_table.hpp"
#include "query/executor/operators/join.hpp"

namespace vyk::sql::testing {
namespace {

using Rows = std::vector<std::string>;

SchemaRef joined_schema(const SchemaRef& left, const SchemaRef& right) {
    std::vector<FieldRef> fields;
    for (const auto& f : left->fields()) fields.push_back(make_field("l_" + f->name(), f->type()));
    for (const auto& f : right->fields()) fields.push_back(make_field("r_" + f->name(), f->type()));
    return make_schema(std::move(fields));
}

std::unique_ptr<HashJoinOperator> make_join(std::vector<RecordBatchRef> left, std::vector<RecordBatchRef> right,
                                            JoinType type, std::vector<JoinKey> keys = {{0, 0}},
                                            uint64_t limit = HashJoinOperator::kDefaultMemoryLimit) {
    // An empty side takes the other side's schema.
    auto l = source(left, left.empty() ? right[0]->schema() : nullptr);
    auto r = source(right, right.empty() ? left[0]->schema() : nullptr);
    auto schema = joined_schema(l->schema(), r->schema());
    return std::make_unique<HashJoinOperator>(std::move(l), std::move(r), schema, std::move(keys), type, limit);
}

// Each output batch's rows, batch by batch.
std::vector<Rows> batches_of(Operator& op) {
    std::vector<Rows> out;
    while (true) {
        auto batch = op.next();
        EXPECT_TRUE(batch) << batch.error().debug();
        if (!batch || !*batch) return out;
        EXPECT_GT((*batch)->num_rows(), 0u);
        out.push_back(rows(**batch));
    }
}

Rows sorted_rows(Operator& op) {
    Rows out = drain(op);
    std::sort(out.begin(), out.end());
    return out;
}

RecordBatchRef keyed(std::vector<std::optional<int64_t>> keys, std::vector<std::optional<std::string>> values) {
    return batch_of({int64s(keys), strings(values)});
}

TEST(HashJoin, InnerPairsEveryEqualKeyInProbeThenBuildOrder) {
    // The right input is smaller, so it is the build side; the left
    // columns still come first and the left (probe) rows set the order.
    auto left = keyed({2, 1, kNull, 2, 3}, {"a", "b", "c", "d", "e"});
    auto right = keyed({2, kNull, 2}, {"x", "y", "z"});
    auto join = make_join({left}, {right}, JoinType::Inner);
    // A NULL key matches nothing, not even another NULL.
    EXPECT_EQ(batches_of(*join), (std::vector<Rows>{{"2|a|2|x", "2|a|2|z", "2|d|2|x", "2|d|2|z"}}));
    EXPECT_EQ(*join->next(), nullptr);
    ASSERT_TRUE(join->reset());
    EXPECT_EQ(drain(*join), (Rows{"2|a|2|x", "2|a|2|z", "2|d|2|x", "2|d|2|z"}));
}

TEST(HashJoin, LeftHandsOutUnmatchedRowsOnceInALastBatch) {
    auto left = keyed({1, 2, 3}, {"a", "b", "c"});
    auto join = make_join({left}, {keyed({2}, {"x"}), keyed({}, {}), keyed({9, 2}, {"y", "z"})}, JoinType::Left);
    EXPECT_EQ(batches_of(*join), (std::vector<Rows>{{"2|b|2|x"}, {"2|b|2|z"}, {"1|a|null|null", "3|c|null|null"}}));
    auto empty_right = make_join({left}, {}, JoinType::Left);
    EXPECT_EQ(drain(*empty_right), (Rows{"1|a|null|null", "2|b|null|null", "3|c|null|null"}));
}

TEST(HashJoin, RightFollowsEachBatchWithItsUnmatchedRows) {
    auto left = keyed({1, 2, 2}, {"a", "b", "c"});
    auto join = make_join({left}, {keyed({2, 5}, {"x", "y"}), keyed({7}, {"z"})}, JoinType::Right);
    EXPECT_EQ(batches_of(*join), (std::vector<Rows>{{"2|b|2|x", "2|c|2|x", "null|null|5|y"}, {"null|null|7|z"}}));
    auto empty_left = make_join({}, {keyed({1}, {"x"})}, JoinType::Right);
    EXPECT_EQ(drain(*empty_left), (Rows{"null|null|1|x"}));
    auto inner_empty = make_join({left}, {}, JoinType::Inner);
    EXPECT_TRUE(drain(*inner_empty).empty());
}

// A key with a NULL in any of its columns matches nothing, on the build
// side as on the probe side; an outer join hands out its own side's rows with
// such keys in their usual places, and the rows and their order are those
// of any other unmatched key.
TEST(HashJoin, NullKeysMatchNothingOnEitherSide) {
    auto left = keyed({1, kNull, 2, kNull, 2}, {"a", "a", kNull, kNull, "b"});
    auto right = keyed({kNull, 2, kNull, 2, 3, 1}, {"a", "b", kNull, kNull, "c", "a"});
    const std::vector<JoinKey> one_key{{0, 0}}, two_keys{{0, 0}, {1, 1}};
    const Rows one_key_matches{"2|null|2|b", "2|b|2|b", "2|null|2|null", "2|b|2|null", "1|a|1|a"};
    const Rows two_key_matches{"2|b|2|b", "1|a|1|a"};
    auto plus = [](Rows rows, const Rows& more) {
        rows.insert(rows.end(), more.begin(), more.end());
        return rows;
    };
    struct Case {
        JoinType type;
        std::vector<JoinKey> keys;
        std::vector<Rows> batches;
    };
    // The left input has fewer rows, so it is the build side of each.
    const Case cases[] = {
        {JoinType::Inner, one_key, {one_key_matches}},
        {JoinType::Left, one_key, {one_key_matches, {"null|a|null|null", "null|null|null|null"}}},
        {JoinType::Right, one_key,
         {plus(one_key_matches, {"null|null|null|a", "null|null|null|null", "null|null|3|c"})}},
        {JoinType::Inner, two_keys, {two_key_matches}},
        {JoinType::Left, two_keys,
         {two_key_matches, {"null|a|null|null", "2|null|null|null", "null|null|null|null"}}},
        {JoinType::Right, two_keys,
         {plus(two_key_matches, {"null|null|null|a", "null|null|null|null", "null|null|2|null", "null|null|3|c"})}},
    };
    for (const Case& c : cases) {
        auto join = make_join({left}, {right}, c.type, c.keys);
        EXPECT_EQ(batches_of(*join), c.batches) << debug_name(c.type) << " on " << c.keys.size() << " keys";
    }
    // With the inputs swapped the build side is the right input.
    auto swapped = make_join({right}, {left}, JoinType::Inner);
    EXPECT_EQ(drain(*swapped), (Rows{"2|b|2|null", "2|b|2|b", "2|null|2|null", "2|null|2|b", "1|a|1|a"}));
    // A build side whose every key is NULL holds nothing.
    auto no_keys = keyed({kNull, kNull}, {"x", "y"});
    EXPECT_EQ(drain(*make_join({no_keys}, {right}, JoinType::Left)), (Rows{"null|x|null|null", "null|y|null|null"}));
    EXPECT_EQ(drain(*make_join({no_keys}, {right}, JoinType::Right)).size(), 6u);
    EXPECT_TRUE(drain(*make_join({no_keys}, {right}, JoinType::Inner)).empty());
}

// Keys with a NULL all share one hash; the table neither holds their build
// rows nor offers their probe rows, so no probe walks a chain of them.
TEST(JoinHashTable, RowsWithANullKeyStayOut) {
    auto build = batch_of({int64s({kNull, 4, kNull, 4, 5})});
    auto probe = batch_of({int64s({4, kNull, 6, kNull, 5})});
    auto build_hashes = hash_key_columns(*build, {0}, 0);
    auto probe_hashes = hash_key_columns(*probe, {0}, 0);
    ASSERT_TRUE(build_hashes && probe_hashes);
    auto build_keyed = key_validity({build->column(0)}, 5);
    auto probe_keyed = key_validity({probe->column(0)}, 5);
    ASSERT_TRUE(build_keyed && probe_keyed);
    JoinHashTable table((*build_hashes)->values<uint64_t>(), 5, build_keyed->data());
    const uint64_t* hashes = (*probe_hashes)->values<uint64_t>();
    EXPECT_EQ(table.rows_with_candidates(hashes, 5, probe_keyed->data()), (std::vector<uint32_t>{0, 4}));
    auto candidates = [&](uint32_t probe_row) {
        std::vector<uint32_t> rows;
        table.for_each_candidate(hashes[probe_row], [&](uint32_t b) { rows.push_back(b); });
        return rows;
    };
    EXPECT_EQ(candidates(0), (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(candidates(1).empty());  // the NULL key's hash
    EXPECT_EQ(key_validity({int64s({1, 2})}, 2), nullptr);
    // A key of two columns is present where both are.
    auto both = key_validity({int64s({1, kNull, 3, 4}), strings({"x", kNull, "b", "c", "d"})->slice(1, 4)}, 4);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->data()[0] & 0xF, 0b1100);
}

TEST(HashJoin, InputFiltersDropRowsWithoutChangingTheBuildSideOrOrder) {
    // Unfiltered, the right input is smaller and so the build side; filtered,
    // the left one is, yet the rows come out in the order that a filter
    // above the join would leave them.
    auto left = keyed({2, 1, 2, 3, 4}, {"a", "b", "c", "d", "e"});
    auto right = keyed({2, 2, 3, 5}, {"x", "y", "z", "w"});
    auto key = [](BinaryOperator op, int64_t value) { return bin(col(0), op, lit(LiteralValue::int64(value))); };
    auto filtered = make_join({left}, {right}, JoinType::Inner);
    filtered->set_input_filters(key(BinaryOperator::Eq, 2), key(BinaryOperator::NotEq, 5));
    EXPECT_EQ(batches_of(*filtered), (std::vector<Rows>{{"2|a|2|x", "2|a|2|y", "2|c|2|x", "2|c|2|y"}}));
    auto nothing_left = make_join({left}, {right}, JoinType::Inner);
    nothing_left->set_input_filters(std::nullopt, key(BinaryOperator::Gt, 5));
    EXPECT_EQ(*nothing_left->next(), nullptr);
}

TEST(HashJoin, FloatKeysAndWidenedKeyTypes) {
    double nan = std::nan("");
    auto left = batch_of({float64s({nan, 0.0, 1.5})});
    auto right = batch_of({float64s({nan, -0.0, 1.5})});
    // NaN is one value, equal to itself; 0.0 and -0.0 differ.
    auto floats = make_join({left}, {right}, JoinType::Inner);
    EXPECT_EQ(drain(*floats), (Rows{"NaN|NaN", "1.5|1.5"}));
    auto narrow = batch_of({int32s({1, 2}), strings({"a", "b"})});
    auto wide = batch_of({int64s({2, 3})});
    auto mixed = make_join({narrow}, {wide}, JoinType::Inner);
    EXPECT_EQ(drain(*mixed), (Rows{"2|b|2"}));
    auto texts_and_numbers = make_join({narrow}, {wide}, JoinType::Inner, {{1, 0}});
    auto refused = texts_and_numbers->next();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<err::NotImplemented>());
    auto past_the_end = make_join({narrow}, {wide}, JoinType::Inner, {{5, 0}});
    EXPECT_FALSE(past_the_end->next());
}

TEST(HashJoin, SeveralKeysAndNullFilledTypes) {
    auto left = batch_of({int64s({1, 1, 2}), strings({"a", "b", "a"})});
    auto right = batch_of({strings({"a", "b"}), int64s({1, 2})});
    auto two_keys = make_join({left}, {right}, JoinType::Inner, {{0, 1}, {1, 0}});
    EXPECT_EQ(drain(*two_keys), (Rows{"1|a|a|1"}));

    auto dates = batch_of({int64s({1}), primitive<int32_t>(TypeId::Date32, {19000})});
    auto unmatched = make_join({keyed({1, 2}, {"a", "b"})}, {dates}, JoinType::Left);
    auto failed = unmatched->next();  // the match of key 1 first
    ASSERT_TRUE(failed);
    failed = unmatched->next();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().debug(),
              R"(SqlExecution { message: "Unsupported type: Date32", context: "create_column_with_nulls" })");
    auto all_matched = make_join({keyed({1}, {"a"})}, {dates}, JoinType::Left);
    EXPECT_EQ(drain(*all_matched), (Rows{"1|a|1|2022-01-08"}));
}

TEST(HashJoin, MemoryLimit) {
    auto left = keyed({1, 2}, {"a", "b"});
    auto right = keyed({2}, {"x"});
    auto both_over = make_join({left}, {right}, JoinType::Inner, {{0, 0}}, 1);
    auto failed = both_over->next();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().debug(),
              R"(Storage("OOM: HashJoin 빌드 테이블 크기 (0 MB)가 메모리 한도 (0 MB)를 초과합니다."))");
    auto one_over = make_join({left}, {}, JoinType::Left, {{0, 0}}, 1);
    EXPECT_EQ(drain(*one_over), (Rows{"1|a|null|null", "2|b|null|null"}));
}

// Inputs of `batches` batches of 200 rows; keys repeat and some are NULL.
std::vector<RecordBatchRef> wide_input(int batches, int64_t key_mod, int64_t salt) {
    std::vector<RecordBatchRef> out;
    for (int b = 0; b < batches; ++b) {
        std::vector<std::optional<int64_t>> keys, values;
        for (int64_t i = 0; i < 200; ++i) {
            int64_t n = b * 200 + i;
            keys.push_back(n % 97 == 0 ? std::nullopt : std::optional((n * salt) % key_mod));
            values.push_back(n);
        }
        out.push_back(batch_of({int64s(keys), int64s(values)}));
    }
    return out;
}

TEST(HashJoin, PartitionedModeGivesTheInMemoryRows) {
    auto left = wide_input(40, 700, 7);   // about 128 KB of buffers
    auto right = wide_input(10, 900, 11);
    for (JoinType type : {JoinType::Inner, JoinType::Left, JoinType::Right}) {
        auto in_memory = make_join(left, right, type);
        Rows expected = sorted_rows(*in_memory);
        auto partitioned = make_join(left, right, type, {{0, 0}}, 64 << 10);
        auto spill = AggregateSpillState::create(0);
        ASSERT_TRUE(spill);
        std::string dir = spill->spill_dir.path();
        partitioned->set_spill(std::move(*spill));
        EXPECT_EQ(sorted_rows(*partitioned), expected) << debug_name(type);
        EXPECT_FALSE(std::filesystem::is_empty(dir));
        // A reset clears the partition state: a second run is the same.
        ASSERT_TRUE(partitioned->reset());
        EXPECT_EQ(sorted_rows(*partitioned), expected) << debug_name(type);
        partitioned.reset();
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
    // Input filters apply before rows are spread over the partitions.
    auto odd_values = bin(bin(col(1), BinaryOperator::Modulo, lit(LiteralValue::int64(2))), BinaryOperator::Eq,
                          lit(LiteralValue::int64(1)));
    auto in_memory = make_join(left, right, JoinType::Inner);
    in_memory->set_input_filters(odd_values, odd_values);
    auto partitioned = make_join(left, right, JoinType::Inner, {{0, 0}}, 64 << 10);
    partitioned->set_input_filters(odd_values, odd_values);
    auto spill = AggregateSpillState::create(0);
    ASSERT_TRUE(spill);
    partitioned->set_spill(std::move(*spill));
    Rows expected = sorted_rows(*in_memory);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(sorted_rows(*partitioned), expected);
}

// Two keys whose rows share a partition at depth 0 and part at depth 1.
std::pair<int64_t, int64_t> keys_parting_at_depth_one() {
    auto partition = [](int64_t key, uint64_t depth) {
        auto hashes = hash_key_columns(*batch_of({int64s({key})}), {0}, depth);
        return (*hashes)->value<uint64_t>(0) % 32;
    };
    for (int64_t k = 1;; ++k)
        if (partition(k, 0) == partition(0, 0) && partition(k, 1) != partition(0, 1)) return {0, k};
}

TEST(HashJoin, PartitionedModeSplitsAPartitionThatIsTooLarge) {
    auto [a, b] = keys_parting_at_depth_one();
    std::vector<RecordBatchRef> left;
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<std::optional<int64_t>> keys, values;
        for (int64_t i = 0; i < 500; ++i) {
            keys.push_back(i % 2 ? a : b);
            values.push_back(batch * 500 + i);
        }
        left.push_back(batch_of({int64s(keys), int64s(values)}));
    }
    auto right = batch_of({int64s({a, b, 12345}), int64s({-1, -2, -3})});
    auto in_memory = make_join(left, {right}, JoinType::Right);
    Rows expected = sorted_rows(*in_memory);
    ASSERT_EQ(expected.size(), 5001u);
    auto partitioned = make_join(left, {right}, JoinType::Right, {{0, 0}}, 64 << 10);
    partitioned->set_spill(*AggregateSpillState::create(0));
    EXPECT_EQ(sorted_rows(*partitioned), expected);
}

// NULL keys match nothing, so rows with one need no partition however many
// they are: the join drops them or hands them out unmatched, as the
// in-memory join does, and never reaches the depth error.
TEST(HashJoin, PartitionedModeSetsNullKeysAside) {
    std::vector<RecordBatchRef> left;
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<std::optional<int64_t>> keys(500), values;
        for (int64_t i = 0; i < 500; ++i) values.push_back(batch * 500 + i);
        if (batch == 3) keys[7] = 1;
        if (batch == 9) keys[8] = 2;
        left.push_back(batch_of({int64s(keys), int64s(values)}));
    }
    auto right = batch_of({int64s({1, std::nullopt, 3}), int64s({-1, -2, -3})});
    for (JoinType type : {JoinType::Inner, JoinType::Left, JoinType::Right}) {
        auto in_memory = make_join(left, {right}, type);
        Rows expected = sorted_rows(*in_memory);
        auto partitioned = make_join(left, {right}, type, {{0, 0}}, 16 << 10);
        partitioned->set_spill(*AggregateSpillState::create(0));
        EXPECT_EQ(sorted_rows(*partitioned), expected) << debug_name(type);
    }
}

TEST(HashJoin, PartitionedModeGivesUpAfterThreeSplits) {
    std::vector<RecordBatchRef> left;
    for (int batch = 0; batch < 20; ++batch) left.push_back(batch_of({int64s(std::vector<std::optional<int64_t>>(500, 7))}));
    auto join = make_join(left, {batch_of({int64s({7})})}, JoinType::Inner, {{0, 0}}, 16 << 10);
    join->set_spill(*AggregateSpillState::create(0));
    Result<RecordBatchRef> result = nullptr;
    do result = join->next();
    while (result && *result);
    ASSERT_FALSE(result);
    const auto* storage = result.error().as<err::Storage>();
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->text.starts_with(
        "OOM: 최대 재귀 깊이(3)에 도달했습니다. 데이터 스큐가 너무 심해 파티셔닝이 불가합니다. (Part: "));
    uint64_t partition = std::stoull(storage->text.substr(storage->text.find("(Part: ") + 7));
    EXPECT_GE(partition, 32u * 3);
}

}  // namespace
}  // namespace vyk::sql::testing
