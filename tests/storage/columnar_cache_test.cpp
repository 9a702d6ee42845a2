// ColumnarCache: replacement, write generations, and eviction under the
// memory limit.
#include <gtest/gtest.h>

#include <string>

#include "columnar/kv_batch.hpp"
#include "storage/columnar_cache.hpp"

namespace vyk {
namespace {

columnar::RecordBatchRef batch_of(size_t rows) {
    columnar::KvPairs pairs;
    for (size_t i = 0; i < rows; ++i) pairs.emplace_back("k" + std::to_string(i), std::string(100, 'v'));
    return *columnar::kv_batch_from_pairs(std::move(pairs));
}

size_t rows_in(const ColumnarCache& cache, std::string_view name) {
    size_t rows = 0;
    cache.with_table(name, [&](const CachedTable& table) {
        for (const auto& batch : table.batches) rows += batch->num_rows();
    });
    return rows;
}

TEST(ColumnarCache, LoadsReplaceAndWritesMakeStale) {
    ColumnarCache cache;
    EXPECT_FALSE(cache.is_current("t"));
    ASSERT_TRUE(cache.load("t", {batch_of(3)}, cache.generation("t")));
    EXPECT_TRUE(cache.is_current("t"));
    const uint64_t before = cache.generation("t");
    cache.note_write("t");
    EXPECT_FALSE(cache.is_current("t"));
    // A load that read the tiers before the write stays stale.
    ASSERT_TRUE(cache.load("t", {batch_of(2)}, before));
    EXPECT_FALSE(cache.is_current("t"));
    EXPECT_EQ(rows_in(cache, "t"), 2u);
    ASSERT_TRUE(cache.load("t", {batch_of(5)}, cache.generation("t")));
    EXPECT_TRUE(cache.is_current("t"));
    EXPECT_EQ(rows_in(cache, "t"), 5u);
    EXPECT_EQ(cache.memory_used(), batch_of(5)->memory_size());
    cache.invalidate("t");
    EXPECT_FALSE(cache.contains("t"));
    EXPECT_EQ(cache.memory_used(), 0u);
}

TEST(ColumnarCache, EvictsTheLeastRecentlyStampedFirst) {
    ColumnarCache cache;
    const uint64_t size = batch_of(10)->memory_size();
    cache.memory_limit = 3 * size;
    for (std::string name : {"a", "b", "c"}) ASSERT_TRUE(cache.load(name, {batch_of(10)}, 0));
    cache.with_table("a", [&](const CachedTable& table) { cache.touch(table); });
    ASSERT_TRUE(cache.load("d", {batch_of(10)}, 0));
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("c"));
    EXPECT_EQ(cache.memory_used(), 3 * size);
}

TEST(ColumnarCache, ALoadThatCannotFitFails) {
    ColumnarCache cache;
    const uint64_t size = batch_of(10)->memory_size();
    cache.memory_limit = 12 * size;
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(cache.load("t" + std::to_string(i), {batch_of(10)}, 0));
    // Room for 150 rows takes more than ten evictions of 10 rows.
    auto too_big = cache.load("huge", {batch_of(150)}, 0);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().display(), "storage error: Columnar cache memory limit exceeded (eviction failed)");
    ColumnarCache small;
    small.memory_limit = size;
    ASSERT_TRUE(small.load("a", {batch_of(5)}, 0));
    auto nothing = small.load("b", {batch_of(20)}, 0);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().display(), "storage error: Columnar cache memory limit exceeded (nothing to evict)");
    EXPECT_EQ(small.memory_used(), 0u);
}

}  // namespace
}  // namespace vyk
