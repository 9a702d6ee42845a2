// The key-value record batch.
#include <gtest/gtest.h>

#include <algorithm>

#include "array_helpers.hpp"
#include "columnar/kv_batch.hpp"

namespace vyk::columnar {
namespace {

using namespace testing;

TEST(KvBatchTest, PairsBecomeTwoBinaryColumnsInOrder) {
    // The second key is built with an explicit length so its leading NUL byte is kept, and the
    // repeated key "b" stays as two separate rows rather than being merged.
    auto batch = kv_batch_from_pairs({{"b", "2"}, {std::string("\0a", 2), ""}, {"b", "3"}});
    ASSERT_TRUE(batch);
    // The schemas are compared by value because kv_schema hands out a new object on each call, so
    // comparing pointers would fail.
    EXPECT_TRUE(*(*batch)->schema() == *kv_schema());
    // The expected texts are the cell bytes in hex, so "0061" shows that the embedded NUL came
    // through intact and ahead of the "a".
    EXPECT_EQ(texts(*(*batch)->column(0)), (Texts{"62", "0061", "62"}));
    EXPECT_EQ(texts(*(*batch)->column(1)), (Texts{"32", "", "33"}));
    // An empty pair list still gives a batch with both columns, just with zero rows.
    auto empty = kv_batch_from_pairs({});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)->num_rows(), 0u);
    EXPECT_EQ((*empty)->num_columns(), 2u);
}

TEST(KvBatchTest, SchemaIsTwoNonNullableBinaryFieldsWithoutMetadata) {
    auto schema = kv_schema();
    ASSERT_EQ(schema->num_fields(), 2u);
    EXPECT_EQ(*schema->field(0), Field("key", TypeId::Binary, false));
    EXPECT_EQ(*schema->field(1), Field("value", TypeId::Binary, false));
    EXPECT_TRUE(schema->metadata().empty());
    EXPECT_NE(kv_schema(), schema);  // a fresh copy each time
}

// The clone is a new batch object, but it points at the same schema and column objects, so no cell
// data is copied.
TEST(KvBatchTest, CloneSharesSchemaAndColumns) {
    auto batch = *kv_batch_from_pairs({{"k", "v"}});
    auto clone = clone_record_batch(*batch);
    EXPECT_NE(clone, batch);
    EXPECT_EQ(clone->schema(), batch->schema());
    EXPECT_EQ(clone->columns(), batch->columns());
}

// A std::nullopt entry becomes a null cell. The fields come from make_field rather than kv_schema,
// so this schema does not equal kv_schema, which the refusal test below relies on.
RecordBatchRef binary_batch(const std::vector<std::optional<std::string>>& keys,
                            const std::vector<std::optional<std::string>>& values) {
    auto schema = make_schema({make_field("key", TypeId::Binary), make_field("value", TypeId::Binary)});
    return *RecordBatch::make(schema, {strings(keys, TypeId::Binary), strings(values, TypeId::Binary)});
}

// This yields the bare text of a Schema error and the full display for any other kind, so a
// failure of the wrong kind still shows up in the failed comparison.
std::string schema_error(const EngineError& error) {
    const auto* schema = error.as<err::Schema>();
    return schema ? schema->text : error.display();
}

TEST(KvBatchTest, MergeConcatenatesInListOrderUnderOneSchema) {
    // Merging an empty list still yields a zero-row batch under the kv schema.
    auto none = merge_batches({});
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)->num_rows(), 0u);
    EXPECT_TRUE(*(*none)->schema() == *kv_schema());

    auto only = *kv_batch_from_pairs({{"k", "v"}});
    // A single batch is handed back as the same object, not as a copy.
    EXPECT_EQ(*merge_batches({only}), only);

    // The empty batch in the middle adds no rows, and the rest keep list order: b, then a, then c.
    auto merged = merge_batches({*kv_batch_from_pairs({{"b", "1"}}), *kv_batch_from_pairs({}),
                                 *kv_batch_from_pairs({{"a", "2"}, {"c", "3"}})});
    ASSERT_TRUE(merged) << merged.error().display();
    EXPECT_EQ(texts(*(*merged)->column(0)), (Texts{"62", "61", "63"}));
    EXPECT_EQ(texts(*(*merged)->column(1)), (Texts{"31", "32", "33"}));
}

TEST(KvBatchTest, MergeRefusesDifferentSchemas) {
    auto kv = *kv_batch_from_pairs({{"k", "v"}});
    auto nullable = binary_batch({"k"}, {"v"});
    // This schema has the same fields as kv_schema and differs only in metadata, and that alone is
    // enough for the merge to refuse.
    auto tagged = *RecordBatch::make(make_schema(kv_schema()->fields(), {{"origin", "test"}}), kv->columns());
    for (const auto& other : {nullable, tagged}) {
        auto merged = merge_batches({kv, other});
        ASSERT_FALSE(merged);
        EXPECT_EQ(schema_error(merged.error()), "Cannot merge batches with different schemas");
    }
}

TEST(KvBatchTest, SortOrdersKeysBytewiseNullsFirstAndKeepsEqualKeysInOrder) {
    // Traced: the keys b, a\0, ff, null, a, b, b carry the values 1 to 7. They sort to null(4),
    // a(5), a\0(2), b(1), b(6), b(7), ff(3): a key that is a prefix sorts first, 0xff sorts last,
    // and the three b rows keep their input order.
    auto sorted = sort_batch_by_key(
        *binary_batch({"b", std::string("a\0", 2), "\xff", std::nullopt, "a", "b", "b"}, {"1", "2", "3", "4", "5", "6", "7"}));
    ASSERT_TRUE(sorted) << sorted.error().display();
    EXPECT_EQ(texts(*(*sorted)->column(0)), (Texts{"null", "61", "6100", "62", "62", "62", "ff"}));
    EXPECT_EQ(texts(*(*sorted)->column(1)), (Texts{"34", "35", "32", "31", "36", "37", "33"}));

    auto empty = *kv_batch_from_pairs({});
    EXPECT_EQ((*sort_batch_by_key(*empty))->num_rows(), 0u);

    // Enough rows that the sort partitions: each key's values must still
    // come out in row order.
    KvPairs many;
    // Every a third row is "a" and the rest are "b". The values 1000 to 1199 are all four digits,
    // so string order matches row order, and std::is_sorted on the pairs can check that equal keys
    // stayed stable.
    for (int row = 0; row < 200; ++row) many.emplace_back(row % 3 == 0 ? "a" : "b", std::to_string(1000 + row));
    auto big = sort_batch_by_key(**kv_batch_from_pairs(many));
    ASSERT_TRUE(big);
    auto rows = *kv_batch_to_pairs(**big);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << "keys, then values in row order";
}

TEST(KvBatchTest, ToPairsCopiesRowsAndChecksTheColumns) {
    // A null cell becomes an empty string, so a null and "" cannot be told apart in the pairs.
    auto pairs = kv_batch_to_pairs(*binary_batch({"k", std::nullopt}, {std::nullopt, "v"}));
    ASSERT_TRUE(pairs) << pairs.error().display();
    EXPECT_EQ(*pairs, (KvPairs{{"k", ""}, {"", "v"}}));

    auto three = [](size_t rows) {
        std::vector<std::optional<std::string>> column(rows, "x");
        auto schema = make_schema({make_field("key", TypeId::Binary), make_field("value", TypeId::Binary),
                                   make_field("extra", TypeId::Binary)});
        return *RecordBatch::make(schema, {strings(column, TypeId::Binary), strings(column, TypeId::Binary),
                                           strings(column, TypeId::Binary)});
    };
    // The column index picks which one of the two columns is Utf8 instead of Binary.
    auto text = [](const std::string& name, size_t column) {
        auto schema = make_schema({make_field("key", column == 0 ? TypeId::Utf8 : TypeId::Binary),
                                   make_field("value", column == 1 ? TypeId::Utf8 : TypeId::Binary)});
        return *RecordBatch::make(schema, {strings({name}, schema->field(0)->type()),
                                           strings({name}, schema->field(1)->type())});
    };
    struct Case {
        RecordBatchRef batch;
        std::string error;
    };
    // Each case carries the exact Schema error text expected for one kind of bad layout: too many
    // columns, a non-Binary key, or a non-Binary value.
    const Case cases[] = {{three(2), "Expected 2 columns (key, value), got 3"},
                          {text("k", 0), "Key column is not Binary"},
                          {text("k", 1), "Value column is not Binary"}};
    for (const Case& c : cases) {
        auto failed = kv_batch_to_pairs(*c.batch);
        ASSERT_FALSE(failed) << c.error;
        EXPECT_EQ(schema_error(failed.error()), c.error);
    }
    // No rows: no pairs, whatever the columns.
    auto none = kv_batch_to_pairs(*three(0));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vyk::columnar
