// The catalogue records of the schema statements on a database whose
// catalogue store is the native store, and their durability: the records
// are in the store's files when the statement answers, before any flush.
#include <gtest/gtest.h>

#include "catalog/records.hpp"
#include "columnar/kernels/display.hpp"
#include "engine/constructors.hpp"
#include "engine/sql/statement_runner.hpp"
#include "engine/sql/execute_sql.hpp"
#include "storage/native_wos/backend.hpp"
#include "support/file_db.hpp"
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

// A table that was never altered has no column ids: its record is the
// format's, metadata empty.
TEST_F(CatalogueWritersTest, CreateTableWritesItsSchemaRecord) {
    run_and_close({"CREATE TABLE t (a INT)", "ALTER TABLE t ADD COLUMN IF NOT EXISTS a INT",
                   "ALTER TABLE t DROP COLUMN IF EXISTS b", "ALTER TABLE t RENAME COLUMN a TO a"});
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
    // The policy stays; the first ALTER numbers the columns it finds, and
    // the added column takes the next id.
    EXPECT_TRUE(record->metadata.contains("vyk_table_policy"));
    EXPECT_EQ(record->metadata.at("vyk_column_ids"), "1,2");
    EXPECT_EQ(record->metadata.at("vyk_next_column_id"), "3");
}

TEST_F(CatalogueWritersTest, IndexRecords) {
    run_and_close({"CREATE TABLE t (a INT, b INT)", "CREATE INDEX ia ON t (a)", "CREATE INDEX ib ON t (b)",
                   "DROP INDEX ia"});
    EXPECT_EQ(records("__meta__/indexes"),
              (KvPairs{{"ib", R"({"index_name":"ib","table_name":"t","column_name":"b"})"}}));
}

// Through a file-based database: what the statements did is seen by the
// next open, without a flush in between.
class FileDatabaseCatalogueTest : public ScratchDirTest {
protected:
    std::shared_ptr<Database> open() { return testing::open_file_db(path("db")); }

    static std::vector<std::string> column(Database& db, const char* sql) {
        auto batches = sql::execute_sql(db, sql);
        EXPECT_TRUE(batches) << sql << ": " << batches.error().display();
        std::vector<std::string> values;
        for (const auto& batch : batches.value_or(sql::Batches{})) {
            for (size_t r = 0; r < batch->num_rows(); ++r) values.push_back(columnar::format_value(*batch->column(0), r));
        }
        return values;
    }
};

TEST_F(FileDatabaseCatalogueTest, SchemaStatementsAndRowsSurviveAReopen) {
    {
        auto db = open();
        ASSERT_TRUE(db);
        for (const char* sql : {"CREATE TABLE t (id INT, name TEXT)", "CREATE TABLE gone (x INT)",
                                "ALTER TABLE t ADD COLUMN score DOUBLE", "DROP TABLE gone",
                                "CREATE INDEX by_name ON t (name)", "CREATE INDEX dropped ON t (id)",
                                "DROP INDEX dropped", "INSERT INTO t VALUES (1, 'ann', 1.5), (2, 'bob', 2.5)"}) {
            auto result = sql::execute_sql(*db, sql);
            ASSERT_TRUE(result) << sql << ": " << result.error().display();
        }
    }
    auto db = open();
    ASSERT_TRUE(db);
    db->table_schemas->read([](const TextMap<columnar::SchemaRef>& schemas) {
        EXPECT_EQ(schemas.size(), 1u);
        ASSERT_TRUE(schemas.contains("t"));
        EXPECT_EQ(schemas.at("t")->num_fields(), 3u);
    });
    db->index_definitions.read([](const TextMap<IndexDefinition>& indexes) {
        ASSERT_EQ(indexes.size(), 1u);
        EXPECT_EQ(indexes.at("by_name").column, "name");
    });
    EXPECT_EQ(column(*db, "SELECT name FROM t WHERE score > 2"), (std::vector<std::string>{"bob"}));
}

}  // namespace
}  // namespace vyk
