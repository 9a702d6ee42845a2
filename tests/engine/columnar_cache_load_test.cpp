// refresh_table_cache and the query path's reloads: what a storage table
// loads as, from both tiers, and when a query sees a write.
#include <gtest/gtest.h>

#include "columnar/array_helpers.hpp"
#include "columnar/ipc/metadata.hpp"
#include "columnar/kernels/display.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/sql/execute_sql.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "storage/stored_rows.hpp"
#include "support/memory_db.hpp"

namespace vyk {
namespace {

using namespace vyk::testing;

// The key and value columns of a key-value entry, as text.
std::vector<std::string> cached_keys(const Database& db, std::string_view table) {
    std::vector<std::string> keys;
    db.columnar_cache->with_table(table, [&](const CachedTable& cached) {
        for (const auto& batch : cached.batches) {
            for (size_t r = 0; r < batch->num_rows(); ++r) keys.push_back(std::string(batch->column(0)->binary_value(r)));
        }
    });
    return keys;
}

TEST(ColumnarCacheLoad, KeyValueTablesLoadTheMergedView) {
    auto db = open_memory_db();
    put_in_store(*db, "Kv", "a", "old");
    put_in_store(*db, "Kv", "b", "gone");
    put_in_store(*db, "Kv", "c", "kept");
    ASSERT_TRUE(insert_row(*db, "Kv", "a", "new"));
    ASSERT_TRUE(delete_key(*db, "Kv", "b"));
    ASSERT_TRUE(refresh_table_cache(*db, "Kv"));
    EXPECT_EQ(cached_keys(*db, "Kv"), (std::vector<std::string>{"a", "c"}));
    db->columnar_cache->with_table("Kv", [&](const CachedTable& cached) {
        EXPECT_EQ(cached.batches[0]->column(1)->binary_value(0), "new");
    });
    EXPECT_TRUE(db->columnar_cache->is_current("Kv"));
    // The name is taken exactly: "kv" is another, empty table.
    ASSERT_TRUE(refresh_table_cache(*db, "kv"));
    EXPECT_TRUE(cached_keys(*db, "kv").empty());
}

TEST(ColumnarCacheLoad, WritesMakeTheEntryStale) {
    auto db = open_memory_db();
    ASSERT_TRUE(refresh_table_cache(*db, "t"));
    ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    EXPECT_FALSE(db->columnar_cache->is_current("t"));
    ASSERT_TRUE(refresh_table_cache(*db, "t"));
    ASSERT_TRUE(delete_key(*db, "t", "k"));
    EXPECT_FALSE(db->columnar_cache->is_current("t"));
}

TEST(ColumnarCacheLoad, ABadStoredRowFailsTheQuery) {
    auto db = open_memory_db();
    ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE t (a INT)"));
    ASSERT_TRUE(insert_row(*db, "t__shard_0", "k", "not an IPC stream"));
    auto loaded = refresh_table_cache(*db, "t__shard_0");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().display().starts_with("serialization error: Arrow IPC read error: "));
    EXPECT_FALSE(sql::execute_sql(*db, "SELECT a FROM t"));
}

// A bad row after good ones of the same schema fails the load as the first
// row of a table would.
TEST(ColumnarCacheLoad, ABadRowAmongGoodOnesFailsTheLoad) {
    auto db = open_memory_db();
    ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE t (a INT, b TEXT)"));
    const std::string shard = sql::storage_table_names(*db, "t")[0];
    const columnar::SchemaRef schema = sql::lookup_table_schema(*db->table_schemas, "t").value();
    sql::StoredRowWriter writer(schema);
    const std::string good = *writer.encode({columnar::testing::int64s({1}), columnar::testing::strings({"one"})});
    size_t schema_end = 0;
    ASSERT_TRUE(columnar::ipc::read_message(good, schema_end));
    struct Case {
        std::string bad;
        std::string error;
    };
    const Case cases[] = {
        {good.substr(0, schema_end), "serialization error: No batch in Arrow IPC stream"},
        {good.substr(0, good.size() - 30), "serialization error: Arrow IPC batch error: "},
        {"not an IPC stream", "serialization error: Arrow IPC read error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(insert_row(*db, shard, "k0", good));
        ASSERT_TRUE(insert_row(*db, shard, "k1", good));
        ASSERT_TRUE(insert_row(*db, shard, "k2", c.bad));
        auto loaded = refresh_table_cache(*db, shard);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().display().starts_with(c.error)) << loaded.error().display();
    }
}

// A load decodes its rows a run at a time: a table whose rows fill more
// than one run's buffer, and a row larger than the buffer, come back whole
// and in key order, from both tiers.
TEST(ColumnarCacheLoad, RowsPastARunComeBackWhole) {
    auto db = open_memory_db();
    ASSERT_TRUE(sql::execute_sql(*db, "CREATE TABLE t (a INT, b TEXT)"));
    const std::string shard = sql::storage_table_names(*db, "t")[0];
    const columnar::SchemaRef schema = sql::lookup_table_schema(*db->table_schemas, "t").value();
    sql::StoredRowWriter writer(schema);
    const std::string huge(size_t{33} << 20, 'h');
    constexpr int kRows = 60000;
    const auto key = [](int i) { return std::to_string(1000000 + i); };
    for (int i = 0; i < kRows; ++i) {
        const std::string text = i == 50000 ? huge : "v" + std::to_string(i);
        ASSERT_TRUE(insert_row(*db, shard, key(i), *writer.encode({columnar::testing::int64s({i}),
                                                                  columnar::testing::strings({text})})));
    }
    ASSERT_TRUE(refresh_table_cache(*db, shard));
    int row = 0;
    size_t batches = 0;
    db->columnar_cache->with_table(shard, [&](const CachedTable& cached) {
        batches = cached.batches.size();
        for (const auto& batch : cached.batches) {
            for (size_t r = 0; r < batch->num_rows(); ++r, ++row) {
                EXPECT_EQ(columnar::format_value(*batch->column(0), r), std::to_string(row));
                if (row == 50000) {
                    EXPECT_EQ(batch->column(1)->binary_value(r).size(), huge.size());
                } else if (row % 9973 == 0) {
                    EXPECT_EQ(batch->column(1)->binary_value(r), "v" + std::to_string(row));
                }
            }
        }
    });
    EXPECT_EQ(row, kRows);
    EXPECT_GE(batches, 3u);
}

TEST(ColumnarCacheLoad, PolicyEveryWriteReloadsAtOnce) {
    auto db = open_memory_db();
    db->config.columnar_refresh.kind = ColumnarRefresh::Kind::EveryWrite;
    ASSERT_TRUE(insert_row(*db, "t", "k", "v"));
    EXPECT_TRUE(db->columnar_cache->is_current("t"));
    EXPECT_EQ(cached_keys(*db, "t"), (std::vector<std::string>{"k"}));
}

// Past the threshold, a write reloads the table only once its entry is
// stale by as many writes as it holds rows: a run of writes never reloads
// it per write. A table without an entry waits for its next query.
TEST(ColumnarCacheLoad, PolicyPendingRowsReloadsOnceTheWritesPayForIt) {
    auto db = open_memory_db();
    db->config.columnar_refresh = {ColumnarRefresh::Kind::PendingRows, 2};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v"));
    ASSERT_TRUE(refresh_table_cache(*db, "t"));
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(delete_key(*db, "t", "k" + std::to_string(i)));
        EXPECT_FALSE(db->columnar_cache->is_current("t")) << "after delete " << i;
    }
    ASSERT_TRUE(insert_row(*db, "t", "k0", "again"));
    EXPECT_TRUE(db->columnar_cache->is_current("t"));
    EXPECT_EQ(cached_keys(*db, "t"), (std::vector<std::string>{"k0", "k9"}));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(insert_row(*db, "u", "k" + std::to_string(i), "v"));
    EXPECT_FALSE(db->columnar_cache->contains("u"));
}

}  // namespace
}  // namespace vyk
