// The catalogue records of the schema statements on a database whose
// catalogue store is the native store, and their durability: the records
// are in the store's files when the statement answers, before any flush.
#include <gtest/gtest.h>

#include "catalog/records.hpp"
#include "sql/execute_sql.hpp"
#include "storage/native_wos/backend.hpp"
#include "support/memory_db.hpp"
#include "support/scratch_dir.hpp"

namespace vyk {
namespace {

using namespace vyk::testing;

class CatalogueWritersTest : public ScratchDirTest {
protected:
    // Runs the statements on a database over the native store in "wos",
    // then drops it without a flush.
    void run_and_close(std::initializer_list<const char*> statements) {
        auto db = open_memory_db();
        db->secondary_wos = WosBackend{*NativeWosBackend::open(path("wos"))};
        for (const char* sql : statements) {
            auto result = sql::execute_sql(*db, sql);
            ASSERT_TRUE(result) << sql << ": " << result.error().display();
        }
    }

    // The records of a reserved table, as the next open reads them.
    KvPairs records(std::string_view table) {
        auto store = NativeWosBackend::open(path("wos"));
        EXPECT_TRUE(store);
        auto pairs = native_wos_scan_table(**store, table);
        EXPECT_TRUE(pairs) << pairs.error().display();
        return pairs.value_or(KvPairs{});
    }
};

TEST_F(CatalogueWritersTest, CreateTableWritesItsSchemaRecord) {
    run_and_close({"CREATE TABLE t (a INT)"});
    EXPECT_EQ(records("__meta__/schemas"),
              (KvPairs{{"t", R"({"table_name":"t","fields":[{"name":"a","data_type":"Int64","nullable":true}],"metadata":{}})"}}));
}

TEST_F(CatalogueWritersTest, AlterAndDropRewriteTheRecords) {
    run_and_close({"CREATE TABLE t (a INT) WITH (warm_strategy = 'erasure')", "CREATE TABLE gone (x INT)",
                   "ALTER TABLE t ADD COLUMN b REAL", "DROP TABLE gone"});
    const KvPairs schemas = records("__meta__/schemas");
    ASSERT_EQ(schemas.size(), 1u);
    auto record = parse_schema_metadata(schemas[0].value);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fields.size(), 2u);
    EXPECT_EQ(record->fields[1].data_type, "Float64");
    EXPECT_TRUE(record->metadata.empty());
}

TEST_F(CatalogueWritersTest, IndexRecords) {
    run_and_close({"CREATE TABLE t (a INT, b INT)", "CREATE INDEX ia ON t (a)", "CREATE INDEX ib ON t (b)",
                   "DROP INDEX ia"});
    EXPECT_EQ(records("__meta__/indexes"),
              (KvPairs{{"ib", R"({"index_name":"ib","table_name":"t","column_name":"b"})"}}));
}

}  // namespace
}  // namespace vyk
