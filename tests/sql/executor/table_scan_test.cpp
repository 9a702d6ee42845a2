// The table scan: gathering storage tables from the columnar cache and the
// table-batch map, the predicate applied while gathering, the output
// schema, and the reader thread for read-optimized files.
#include <gtest/gtest.h>

#include <fstream>

#include "executor_fixture.hpp"
#include "query/executor/operators/filter.hpp"
#include "query/executor/operators/table_scan.hpp"
#include "support/scratch_dir.hpp"

namespace vyk::sql::testing {
namespace {

using Rows = std::vector<std::string>;

RecordBatchRef ids(std::vector<std::optional<int64_t>> values) { return batch_of({int64s(values)}); }

// The four storage table names a scan of `table` reads, in the order their rows come out.
std::vector<std::string> shards(const std::string& table) {
    return {table + "__shard_0", table + "__shard_1", table + "__shard_2", table + "__shard_3"};
}

// The three sources a scan reads from: cached batches, a plain map of batches per storage table,
// and the registered schemas behind a lock.
struct ScanFixture {
    ColumnarCache cache;
    TableBatchMap table_batches;
    RwLocked<TableSchemaMap> schemas;

    Result<OperatorPtr> scan(const std::string& table, std::optional<PhysicalExpr> filter = {},
                             std::vector<std::string> files = {}) {
        PhysicalPlan::TableScan node{table, {}, std::move(files), std::move(filter)};
        // A build failure becomes the error of this call; on success only the operator is kept.
        VYK_ASSIGN(ScanBuild built, build_table_scan(node, {shards(table), cache, table_batches, schemas}));
        return std::move(built.op);
    }
};

PhysicalExpr above(int64_t n) { return bin(col(0), BinaryOperator::Gt, lit(LiteralValue::int64(n))); }

TEST(TableScan, HandsOutTheShardsInOrder) {
    ScanFixture f;
    f.cache.put("t__shard_2", {ids({5}), ids({6})});
    f.cache.put("t__shard_0", {ids({1, 2})});
    f.cache.put("T__SHARD_3", {ids({7})});  // found ignoring case
    // The map supplies shard 1 and the cache the others, yet rows still come out in shard order.
    f.table_batches["t__shard_1"] = {ids({3, 4})};
    auto scan = f.scan("t");
    ASSERT_TRUE(scan);
    EXPECT_NE(dynamic_cast<TableScanOperator*>(scan->get()), nullptr);
    EXPECT_EQ(drain(**scan), (Rows{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(*(*scan)->next(), nullptr);
    ASSERT_TRUE((*scan)->reset());  // an ended scan stays ended
    EXPECT_EQ(*(*scan)->next(), nullptr);
}

TEST(TableScan, FiltersCachedBatchesWhileGathering) {
    ScanFixture f;
    std::vector<std::optional<int64_t>> many;
    for (int64_t i = 0; i < 200000; ++i) many.push_back(i);
    for (const auto& name : shards("t")) f.cache.put(name, {ids({1, 9}), ids({2}), ids(many)});
    uint64_t stamp_before = 0;
    f.cache.with_table("t__shard_0", [&](const CachedTable& t) { stamp_before = t.stamp; });
    // Every shard is cached, so the predicate is applied while gathering, with no filter operator
    // on top. Each shard yields 199991 to 199999, nine rows.
    auto scan = f.scan("t", above(199990));
    ASSERT_TRUE(scan) << scan.error().debug();
    EXPECT_NE(dynamic_cast<TableScanOperator*>(scan->get()), nullptr);  // no filter above it
    Rows expected;
    for (int shard = 0; shard < 4; ++shard)
        for (int64_t i = 199991; i < 200000; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(drain(**scan), expected);
    // Gathering advanced the cached table's stamp past its earlier value.
    f.cache.with_table("t__shard_0", [&](const CachedTable& t) { EXPECT_GT(t.stamp, stamp_before); });

    // One storage table comes from the table-batch map: a filter goes above.
    f.cache.put("u__shard_0", {ids({1, 9})});
    f.table_batches["u__shard_1"] = {ids({8, 2})};
    auto mixed = f.scan("u", above(5));
    ASSERT_TRUE(mixed);
    EXPECT_NE(dynamic_cast<FilterOperator*>(mixed->get()), nullptr);
    // From {1, 9} and {8, 2}, only 9 and 8 exceed 5.
    EXPECT_EQ(drain(**mixed), (Rows{"9", "8"}));
}

TEST(TableScan, PredicateErrorsFailTheBuild) {
    ScanFixture f;
    f.cache.put("t__shard_0", {ids({1})});
    // A predicate of the wrong type fails the build itself, not a later next().
    auto not_boolean = f.scan("t", col(0));
    ASSERT_FALSE(not_boolean);
    EXPECT_EQ(not_boolean.error().debug(), R"(TypeMismatch { expected: "BooleanArray", actual: "Int64" })");
    auto bad_column = f.scan("t", col(4));
    ASSERT_FALSE(bad_column);
    EXPECT_TRUE(bad_column.error().is<err::SqlExecution>());
}

TEST(TableScan, SchemaOfATableWithoutRows) {
    ScanFixture f;
    auto registered = make_schema({make_field("id", TypeId::Int64), make_field("name", TypeId::Utf8)});
    // The schema is registered as People but found under people, ignoring case.
    f.schemas.write([&](TableSchemaMap& map) { map["People"] = registered; });
    auto scan = f.scan("people");
    ASSERT_TRUE(scan);
    EXPECT_EQ((*scan)->schema(), registered);
    EXPECT_EQ(*(*scan)->next(), nullptr);
    // An unknown table still builds, with a schema of no fields.
    auto unknown = f.scan("nobody");
    EXPECT_EQ((*unknown)->schema()->num_fields(), 0u);
    // Without storage tables only the exact name counts.
    PhysicalPlan::TableScan node{"people", {}, {}, {}};
    // With an empty list of storage table names, the registered People is not found for people.
    auto bare = build_table_scan(node, {{}, f.cache, f.table_batches, f.schemas});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->op->schema()->num_fields(), 0u);
    // The first storage table's first batch decides when there is one.
    f.cache.put("people__shard_0", {ids({1})});
    // Once a storage table has a batch, that batch's schema replaces the registered one.
    EXPECT_EQ(*(*f.scan("people"))->schema(), *ids({})->schema());
}

class TableScanFiles : public vyk::testing::ScratchDirTest {};

TEST_F(TableScanFiles, ReaderThreadHandsOutMemoryThenFilesAndStopsAtAFailingFile) {
    ScanFixture f;
    f.cache.put("t__shard_0", {ids({1}), ids({2})});
    std::string corrupt = path("corrupt.parquet");
    std::ofstream(corrupt) << "not parquet";
    // The cached batches come first and the files after them. The first file that fails to read
    // ends the scan: one failed next(), then the end every time, and the file after it is not
    // read.
    auto scan = f.scan("t", std::nullopt, {path("missing.parquet"), corrupt, path("never_read.parquet")});
    ASSERT_TRUE(scan);
    EXPECT_EQ(rows(**(*scan)->next()), (Rows{"1"}));
    EXPECT_EQ(rows(**(*scan)->next()), (Rows{"2"}));
    auto failed = (*scan)->next();
    EXPECT_FALSE(failed);
    EXPECT_EQ(*(*scan)->next(), nullptr);
    EXPECT_EQ(*(*scan)->next(), nullptr);
}

TEST_F(TableScanFiles, DroppingTheScanReleasesABlockedReader) {
    ScanFixture f;
    std::vector<RecordBatchRef> batches(100, ids({1}));
    f.cache.put("t__shard_0", batches);
    // Only one of a hundred batches is taken, so the reader thread still has more to send when
    // reset() runs.
    auto scan = f.scan("t", std::nullopt, {path("missing.parquet")});
    ASSERT_TRUE(scan);
    EXPECT_EQ(rows(**(*scan)->next()), (Rows{"1"}));
    scan->reset();  // the reader, blocked on a full channel, fails its send and ends
}

}  // namespace
}  // namespace vyk::sql::testing
