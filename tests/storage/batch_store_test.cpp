// The batch variant of the write tier.
#include <gtest/gtest.h>

#include "columnar/builder.hpp"
#include "storage/batch_store.hpp"

namespace vyk {
namespace {

// Two layers are unwrapped: the outer result of store.get, then the optional value inside it. A
// storage error is recorded as a test failure but still returns nullopt, the same as an absent
// key. So an expectation of nullopt passes only for a missing key when no failure is reported.
std::optional<std::string> get(const BatchStore& store, const std::string& table, std::string_view key) {
    auto value = store.get(table, key);
    EXPECT_TRUE(value);
    if (!value || !*value) return std::nullopt;
    return **value;
}

// The same key in tables t and u keeps separate values. A table that was never written reads as an
// absent key, not as an error, because the helper's EXPECT_TRUE would fail otherwise.
TEST(BatchStoreTest, NewestRowOfAKeyWins) {
    BatchStore store;
    ASSERT_TRUE(store.put("t", "k", "x"));
    ASSERT_TRUE(store.put("t", "k", "y"));
    ASSERT_TRUE(store.put("u", "k", "z"));
    EXPECT_EQ(get(store, "t", "k"), "y");
    EXPECT_EQ(get(store, "u", "k"), "z");
    EXPECT_EQ(get(store, "t", "missing"), std::nullopt);
    EXPECT_EQ(get(store, "never", "k"), std::nullopt);
    // Within one appended batch the later row wins too.
    store.append("v", **columnar::kv_batch_from_pairs({{"k", "1"}, {"k", "2"}}));
    // Both rows sit in one appended batch, and the later one, "2", is what get returns.
    EXPECT_EQ(get(store, "v", "k"), "2");
}

// pending counts rows held, so it shows whether a remove added a row. Here it is 1 after the put,
// and a failed remove of an absent key or an unknown table leaves it at 1.
TEST(BatchStoreTest, DeleteAppendsAMarkerOnlyForPresentKeys) {
    BatchStore store;
    ASSERT_TRUE(store.put("t", "k", "x"));
    EXPECT_EQ(store.remove("t", "absent"), false);
    EXPECT_EQ(store.remove("never", "k"), false);
    EXPECT_EQ(store.pending(), 1u);
    EXPECT_EQ(store.remove("t", "k"), true);
    // The marker row raises pending to 2.
    EXPECT_EQ(store.pending(), 2u);
    EXPECT_EQ(get(store, "t", "k"), std::nullopt);
    // Once the newest row for k is a marker, k counts as absent, so a second remove adds nothing
    // and returns false.
    EXPECT_EQ(store.remove("t", "k"), false);
    // The marker is a row of its own: the key with an empty value.
    auto batches = store.lookup("t");
    // There are two batches, the put's and the marker's. Column 1 of the marker batch holds the
    // empty value.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1]->column(1)->binary_value(0), "");
}

// The store is built with a flush threshold of 3. flush_due is false at 1 pending row and true
// once pending reaches 3.
TEST(BatchStoreTest, PendingRowsAndFlushThreshold) {
    BatchStore store(3);
    ASSERT_TRUE(store.put("a", "1", "x"));
    // An empty batch adds no rows, so pending stays at 1.
    store.append("b", **columnar::kv_batch_from_pairs({}));
    EXPECT_FALSE(store.flush_due());
    store.append("b", **columnar::kv_batch_from_pairs({{"2", "y"}, {"3", "z"}}));
    EXPECT_EQ(store.pending(), 3u);
    EXPECT_TRUE(store.flush_due());
    // table_names gives no order, so the names are sorted before comparing.
    auto names = store.table_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // take_table returns both of b's batches, the empty one included. pending falls by b's 2 rows,
    // and a second take finds nothing.
    EXPECT_EQ(store.take_table("b").size(), 2u);
    EXPECT_EQ(store.pending(), 1u);
    EXPECT_TRUE(store.lookup("b").empty());
    EXPECT_TRUE(store.take_table("b").empty());
}

// restore_table puts the taken batches ahead of row 3, which was written after the take, so later
// rows still come last and win.
TEST(BatchStoreTest, RestoredBatchesGoBeforeLaterOnes) {
    BatchStore store;
    ASSERT_TRUE(store.put("t", "1", "x"));
    ASSERT_TRUE(store.put("t", "2", "x"));
    auto taken = store.take_table("t");
    ASSERT_TRUE(store.put("t", "3", "x"));
    store.restore_table("t", taken);
    EXPECT_EQ(store.pending(), 3u);
    auto batches = store.lookup("t");
    ASSERT_EQ(batches.size(), 3u);
    // The restored batches are the same objects that were taken, compared by pointer.
    EXPECT_EQ(batches[0], taken[0]);
    EXPECT_EQ(batches[1], taken[1]);
    EXPECT_EQ(batches[2]->column(0)->binary_value(0), "3");
}

// append accepts a batch whose key column is Int64. The type is checked only when the table is
// read, and then it fails as a Storage error.
TEST(BatchStoreTest, ForeignColumnTypesAreStorageErrors) {
    using namespace columnar;
    BatchStore store;
    PrimitiveBuilder<int64_t> ints(TypeId::Int64);
    ints.append(1);
    auto int_keys = *RecordBatch::make(make_schema({make_field("key", TypeId::Int64)}), {ints.finish()});
    store.append("t", *int_keys);
    auto error = store.get("t", "k");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().display(), EngineError(err::Storage{"Key column is not BinaryArray"}).display());

    BinaryBuilder keys;
    keys.append("k");
    // A Utf8 value column is rejected in the same way, even though it holds text.
    BinaryBuilder values(TypeId::Utf8);
    values.append("v");
    auto text_values = *RecordBatch::make(
        make_schema({make_field("key", TypeId::Binary), make_field("value", TypeId::Utf8)}), {*keys.finish(), *values.finish()});
    store.append("u", *text_values);
    error = store.get("u", "k");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().display(), EngineError(err::Storage{"Value column is not BinaryArray"}).display());

    // entries checks the key column type too, and fails on table t.
    auto listed = store.entries("t", {}, std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().display(), EngineError(err::Storage{"Key column is not BinaryArray"}).display());
}

// Reads table t. The default end of nullopt leaves the range without an upper bound. On an error
// it records the message and returns empty pairs.
KvPairs entries(const BatchStore& store, std::string_view start = {},
                std::optional<std::string_view> end = std::nullopt) {
    auto read = store.entries("t", start, end);
    EXPECT_TRUE(read) << read.error().display();
    return read.value_or(KvPairs{});
}

// Rows from every batch of t are merged and sorted by key bytes, and deleted keys are dropped.
// "a\0" sorts between "a" and "c", b is hidden by its marker, and table u stays out.
TEST(BatchStoreTest, EntriesMergeSortAndKeepTheNewestRowOfEachKey) {
    BatchStore store;
    EXPECT_TRUE(entries(store).empty());
    store.append("t", **columnar::kv_batch_from_pairs({{"c", "c1"}, {"a", "a1"}, {"b", "b1"}}));
    ASSERT_TRUE(store.put("t", "a", "a2"));
    ASSERT_TRUE(store.put("t", std::string("a\0", 2), "a-nul"));
    ASSERT_EQ(store.remove("t", "b"), true);
    ASSERT_TRUE(store.put("u", "x", "other table"));
    const KvPairs all{{"a", "a2"}, {std::string("a\0", 2), "a-nul"}, {"c", "c1"}};
    EXPECT_EQ(entries(store), all);
    // A key that comes back after its deletion is seen again.
    ASSERT_TRUE(store.put("t", "b", "b2"));
    // start is inclusive and end is exclusive: ("a", "c") returns a, a\0 and b, but not c. An
    // equal start and end, or a start past the end, gives nothing.
    EXPECT_EQ(entries(store, "b"), (KvPairs{{"b", "b2"}, {"c", "c1"}}));
    EXPECT_EQ(entries(store, "a", "c"), (KvPairs{{"a", "a2"}, {std::string("a\0", 2), "a-nul"}, {"b", "b2"}}));
    EXPECT_TRUE(entries(store, "b", "b").empty());
    EXPECT_TRUE(entries(store, "c", "a").empty());
}

// A row with a null key is skipped. A row with a null value is skipped too, not treated as a
// delete, so k keeps "old" for both entries and get.
TEST(BatchStoreTest, EntriesPassOverRowsWithANullKeyOrValue) {
    using namespace columnar;
    const auto nullable = [](std::optional<std::string> key, std::optional<std::string> value) {
        BinaryBuilder keys, values;
        key ? keys.append(*key) : keys.append_null();
        value ? values.append(*value) : values.append_null();
        return *RecordBatch::make(make_schema({make_field("key", TypeId::Binary), make_field("value", TypeId::Binary)}),
                                  {*keys.finish(), *values.finish()});
    };
    BatchStore store;
    store.append("t", *nullable("k", "old"));
    store.append("t", *nullable(std::nullopt, "v"));
    store.append("t", *nullable("k", std::nullopt));
    EXPECT_EQ(entries(store), (vyk::KvPairs{{"k", "old"}}));
    EXPECT_EQ(get(store, "t", "k"), "old");

    // Batches of another schema than the key-value one cannot be read together.
    ASSERT_TRUE(store.put("t", "j", "v"));
    // The batch from put has a schema that differs from the hand-built batches, so entries refuses
    // to merge them and reports a Schema error.
    auto mixed = store.entries("t", {}, std::nullopt);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().display(), EngineError(err::Schema{"Cannot merge batches with different schemas"}).display());
}

// An empty put_rows appends no batch. Three rows become one batch, and the later of the two b rows
// wins.
TEST(BatchStoreTest, PutRowsAppendsOneBatch) {
    BatchStore store;
    ASSERT_TRUE(store.put_rows("t", {}));
    EXPECT_TRUE(store.lookup("t").empty());
    ASSERT_TRUE(store.put_rows("t", {{"b", "1"}, {"a", "2"}, {"b", "3"}}));
    EXPECT_EQ(store.lookup("t").size(), 1u);
    EXPECT_EQ(store.pending(), 3u);
    EXPECT_EQ(entries(store), (KvPairs{{"a", "2"}, {"b", "3"}}));
}

}  // namespace
}  // namespace vyk
