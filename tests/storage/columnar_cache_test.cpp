// ColumnarCache: replacement, write generations, appends, and eviction
// under the memory limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "columnar/data_type.hpp"
#include "columnar/kv_batch.hpp"
#include "storage/columnar_cache.hpp"

namespace vyk {
namespace {

// Builds rows k0 to k(n-1), each with a 100-byte value, so memory_size grows with the row count.
columnar::RecordBatchRef batch_of(size_t rows) {
    columnar::KvPairs pairs;
    for (size_t i = 0; i < rows; ++i) pairs.emplace_back("k" + std::to_string(i), std::string(100, 'v'));
    return *columnar::kv_batch_from_pairs(std::move(pairs));
}

// Only the batches of the CachedRows are set; schema and keys keep their defaults.
CachedRows kv_rows(columnar::RecordBatchRef batch) {
    CachedRows rows;
    rows.batches.push_back(std::move(batch));
    return rows;
}

// Sums the rows over the entry's batches. The result stays 0 if with_table never calls back.
size_t rows_in(const ColumnarCache& cache, std::string_view name) {
    size_t rows = 0;
    cache.with_table(name, [&](const CachedTable& table) {
        for (const auto& batch : table.batches) rows += batch->num_rows();
    });
    return rows;
}

// An entry is current only when it was loaded at the table's present generation. note_write moves
// the generation on, and a load stamped with the older value replaces the rows but stays stale.
TEST(ColumnarCache, LoadsReplaceAndWritesMakeStale) {
    ColumnarCache cache;
    EXPECT_FALSE(cache.is_current("t"));
    ASSERT_TRUE(cache.load("t", kv_rows(batch_of(3)), cache.generation("t")));
    EXPECT_TRUE(cache.is_current("t"));
    const uint64_t before = cache.generation("t");
    cache.note_write("t");
    EXPECT_FALSE(cache.is_current("t"));
    // A load that read the tiers before the write stays stale.
    ASSERT_TRUE(cache.load("t", kv_rows(batch_of(2)), before));
    EXPECT_FALSE(cache.is_current("t"));
    EXPECT_EQ(rows_in(cache, "t"), 2u);
    ASSERT_TRUE(cache.load("t", kv_rows(batch_of(5)), cache.generation("t")));
    EXPECT_TRUE(cache.is_current("t"));
    EXPECT_EQ(rows_in(cache, "t"), 5u);
    // Only the 5-row batch is counted, so memory from a replaced load is released.
    EXPECT_EQ(cache.memory_used(), batch_of(5)->memory_size());
    cache.invalidate("t");
    EXPECT_FALSE(cache.contains("t"));
    EXPECT_EQ(cache.memory_used(), 0u);
}

// The limit fits exactly three 10-row entries. touch restamps a, which leaves b as the oldest, so
// loading d evicts only b.
TEST(ColumnarCache, EvictsTheLeastRecentlyStampedFirst) {
    ColumnarCache cache;
    const uint64_t size = batch_of(10)->memory_size();
    cache.memory_limit = 3 * size;
    for (std::string name : {"a", "b", "c"}) ASSERT_TRUE(cache.load(name, kv_rows(batch_of(10)), 0));
    cache.with_table("a", [&](const CachedTable& table) { cache.touch(table); });
    ASSERT_TRUE(cache.load("d", kv_rows(batch_of(10)), 0));
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("c"));
    EXPECT_EQ(cache.memory_used(), 3 * size);
}

TEST(ColumnarCache, ALoadThatCannotFitFails) {
    ColumnarCache cache;
    const uint64_t size = batch_of(10)->memory_size();
    cache.memory_limit = 12 * size;
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(cache.load("t" + std::to_string(i), kv_rows(batch_of(10)), 0));
    // Room for 150 rows takes more than ten evictions of 10 rows.
    auto too_big = cache.load("huge", kv_rows(batch_of(150)), 0);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().display(), "storage error: Columnar cache memory limit exceeded (eviction failed)");
    ColumnarCache small;
    small.memory_limit = size;
    ASSERT_TRUE(small.load("a", kv_rows(batch_of(5)), 0));
    // b alone is larger than the limit, so a is evicted and the load still fails with "nothing to
    // evict". memory_used ends at 0.
    auto nothing = small.load("b", kv_rows(batch_of(20)), 0);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().display(), "storage error: Columnar cache memory limit exceeded (nothing to evict)");
    EXPECT_EQ(small.memory_used(), 0u);
}

// The entry a SQL shard's load leaves: rows k0.. under `schema`, with the
// hashes of their keys.
CachedRows shard_rows(columnar::SchemaRef schema, size_t rows) {
    // The batch keeps the key-value layout. Only the schema field and the hashes of k0 to k(n-1)
    // tell this entry apart.
    CachedRows cached = kv_rows(batch_of(rows));
    cached.schema = std::move(schema);
    for (size_t i = 0; i < rows; ++i) cached.keys.insert(KeyHashSet::hash("k" + std::to_string(i)));
    return cached;
}

// Duplicate keys give duplicate hashes, which the "given twice" case relies on.
std::vector<uint64_t> hashes_of(const std::vector<std::string>& keys) {
    std::vector<uint64_t> hashes;
    for (const std::string& key : keys) hashes.push_back(KeyHashSet::hash(key));
    return hashes;
}

// Each entry is loaded at generation 0 with rows k0 to k2. An append gives [from, from + keys) as
// the generations of its own writes. In the first case from is 0 and two writes bring the
// generation to 2, so the append fits, the entry becomes current and holds 5 rows. Each other case
// breaks one condition: a stale entry, an extra write, a key already held, a repeated key, or a
// schema that differs or is null. A rejected append leaves 3 rows and the entry not current.
TEST(ColumnarCache, AppendsOnlyTheWritesThatFollowTheEntry) {
    const columnar::SchemaRef schema = columnar::kv_schema();
    struct Case {
        const char* what;
        int missed_before = 0;  // writes the entry lacks when the statement starts
        int slipped_in = 0;     // another writer's writes during the statement
        std::vector<std::string> keys{"n0", "n1"};
        columnar::SchemaRef entry_schema = columnar::kv_schema();
        // This is the expected result; it is false unless a case sets it.
        bool appended = false;
    };
    const Case cases[] = {
        {.what = "the statement's own writes", .appended = true},
        {.what = "the entry was stale before", .missed_before = 1},
        {.what = "another write slipped in", .slipped_in = 1},
        {.what = "a key the entry holds", .keys = {"n0", "k1"}},
        {.what = "a key given twice", .keys = {"n0", "n0"}},
        {.what = "an entry of another schema", .entry_schema = columnar::make_schema({columnar::make_field("a", columnar::TypeId::Int64)})},
        {.what = "a key-value entry", .entry_schema = nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColumnarCache cache;
        ASSERT_TRUE(cache.load("t", shard_rows(c.entry_schema, 3), 0));
        for (int i = 0; i < c.missed_before; ++i) cache.note_write("t");
        const uint64_t from = cache.generation("t");
        // The writes made are the statement's keys plus the ones that slipped in, so a slipped
        // write pushes the generation past from + keys.
        for (size_t i = 0; i < c.keys.size() + c.slipped_in; ++i) cache.note_write("t");
        const bool appended =
            cache.append("t", schema, batch_of(c.keys.size()), hashes_of(c.keys), from, from + c.keys.size());
        EXPECT_EQ(appended, c.appended);
        EXPECT_EQ(cache.is_current("t"), c.appended);
        EXPECT_EQ(rows_in(cache, "t"), c.appended ? 5u : 3u);
    }
}

TEST(ColumnarCache, AppendsCountTowardsTheMemoryLimit) {
    const columnar::SchemaRef schema = columnar::kv_schema();
    ColumnarCache cache;
    ASSERT_TRUE(cache.load("t", shard_rows(schema, 3), 0));
    const uint64_t loaded = cache.memory_used();
    // After this write the generation is 1, so an append covering generations 0 to 1 matches it.
    cache.note_write("t");
    ASSERT_TRUE(cache.append("t", schema, batch_of(1), hashes_of({"n0"}), 0, 1));
    // The append adds exactly the new batch's memory_size to memory_used.
    EXPECT_EQ(cache.memory_used(), loaded + batch_of(1)->memory_size());
    // An append that cannot fit evicts what it can, its own entry included.
    cache.memory_limit = cache.memory_used();
    cache.note_write("t");
    // With the limit pinned to current use, one more row cannot fit. The entry evicts itself, the
    // append returns false, and memory_used drops to 0.
    EXPECT_FALSE(cache.append("t", schema, batch_of(1), hashes_of({"n1"}), 1, 2));
    EXPECT_FALSE(cache.contains("t"));
    EXPECT_EQ(cache.memory_used(), 0u);
}

// Appended rows merge into the batches before them as a binary counter, up
// to kCoalescedRows a batch; the rows keep their order, memory_used follows
// the batches held, and a batch too large to merge again holds no buffer
// rounded past its bytes.
TEST(ColumnarCache, AppendsCoalesceIntoFewLargeBatches) {
    const columnar::SchemaRef schema = columnar::kv_schema();
    // Each append is an eighth of kCoalescedRows, so eight appends make one full batch.
    const size_t per_append = ColumnarCache::kCoalescedRows / 8;
    struct Case {
        const char* what;
        size_t loaded;
        int appends;
        std::vector<size_t> batch_rows;
    };
    // Case four, with 17 appends after 3p loaded, ends at 7p, 8p, 4p, p. The 3p load took in 4p to
    // make 7p, and a later 8p batch stays apart from 7p, since merging them would give 15p.
    const Case cases[] = {
        {"one append stays apart from a larger load", 3 * per_append, 1, {3 * per_append, per_append}},
        {"equal appends count in binary", 3 * per_append, 3, {3 * per_append, 2 * per_append, per_append}},
        {"a smaller load merges with an append", 1, 1, {per_append + 1}},
        {"no batch passes the limit", 3 * per_append, 17, {7 * per_append, 8 * per_append, 4 * per_append, per_append}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColumnarCache cache;
        ASSERT_TRUE(cache.load("t", shard_rows(schema, c.loaded), 0));
        size_t next_key = 0;
        for (int a = 0; a < c.appends; ++a) {
            columnar::KvPairs pairs;
            std::vector<std::string> keys;
            for (size_t i = 0; i < per_append; ++i) {
                keys.push_back("n" + std::to_string(next_key++));
                pairs.emplace_back(keys.back(), "v");
            }
            const uint64_t from = cache.generation("t");
            for (size_t i = 0; i < keys.size(); ++i) cache.note_write("t");
            ASSERT_TRUE(cache.append("t", schema, *columnar::kv_batch_from_pairs(std::move(pairs)), hashes_of(keys), from,
                                     from + keys.size()));
        }
        std::vector<size_t> batch_rows;
        uint64_t size = 0;
        std::vector<std::string> appended_keys;
        cache.with_table("t", [&](const CachedTable& table) {
            size = table.keys.memory_size();
            for (const auto& batch : table.batches) {
                batch_rows.push_back(batch->num_rows());
                size += batch->memory_size();
                // Only batches over half of kCoalescedRows are checked, since they cannot merge
                // again. Each buffer's capacity must stay within one alignment unit of its size.
                if (batch->num_rows() > ColumnarCache::kCoalescedRows / 2) {
                    for (size_t c = 0; c < batch->num_columns(); ++c)
                        for (const auto& buffer : batch->column(c)->buffers())
                            EXPECT_LT(buffer->capacity(), buffer->size() + columnar::kBufferAlignment);
                }
                // Appended keys start with n and loaded ones with k. Collecting the n keys in
                // batch order checks that merges keep the rows in their order.
                for (size_t r = 0; r < batch->num_rows(); ++r) {
                    const std::string key(batch->column(0)->binary_value(r));
                    if (key[0] == 'n') appended_keys.push_back(key);
                }
            }
        });
        EXPECT_EQ(batch_rows, c.batch_rows);
        // memory_used must equal the key set plus every batch it holds.
        EXPECT_EQ(cache.memory_used(), size);
        ASSERT_EQ(appended_keys.size(), next_key);
        for (size_t i = 0; i < next_key; ++i) EXPECT_EQ(appended_keys[i], "n" + std::to_string(i));
    }
}

}  // namespace
}  // namespace vyk
