// The key-value record batch.
#include <gtest/gtest.h>

#include "array_helpers.hpp"
#include "columnar/kv_batch.hpp"

namespace vyk::columnar {
namespace {

using namespace testing;

TEST(KvBatchTest, PairsBecomeTwoBinaryColumnsInOrder) {
    auto batch = kv_batch_from_pairs({{"b", "2"}, {std::string("\0a", 2), ""}, {"b", "3"}});
    ASSERT_TRUE(batch);
    EXPECT_TRUE(*(*batch)->schema() == *kv_schema());
    EXPECT_EQ(texts(*(*batch)->column(0)), (Texts{"62", "0061", "62"}));
    EXPECT_EQ(texts(*(*batch)->column(1)), (Texts{"32", "", "33"}));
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

TEST(KvBatchTest, CloneSharesSchemaAndColumns) {
    auto batch = *kv_batch_from_pairs({{"k", "v"}});
    auto clone = clone_record_batch(*batch);
    EXPECT_NE(clone, batch);
    EXPECT_EQ(clone->schema(), batch->schema());
    EXPECT_EQ(clone->columns(), batch->columns());
}

}  // namespace
}  // namespace vyk::columnar
