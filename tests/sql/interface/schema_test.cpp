// CREATE, ALTER and DROP TABLE, CREATE and DROP INDEX: the schema map, the
// index registry and definitions, and what queries see afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "catalog/loaders.hpp"
#include "engine/catalogue_records.hpp"
#include "engine/close.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "index/index_registry.hpp"
#include "storage/native_wos/backend.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "engine/sql/schema/catalog_writers.hpp"
#include "query/planner/table_policy.hpp"
#include "support/scratch_dir.hpp"

namespace vyk::testing {
namespace {

// The schema map is read through its read accessor and looked up by the exact key. An unknown name
// gives null, so tests can assert that a table is absent with EXPECT_FALSE.
columnar::SchemaRef schema_of(const SqlDb& db, const std::string& table) {
    return db.db->table_schemas->read([&](const TextMap<columnar::SchemaRef>& schemas) -> columnar::SchemaRef {
        auto it = schemas.find(table);
        return it == schemas.end() ? nullptr : it->second;
    });
}

// Each field is rendered as "name type" in schema order, so a whole schema can be compared as a
// list of strings.
std::vector<std::string> field_texts(const columnar::Schema& schema) {
    std::vector<std::string> out;
    for (const auto& field : schema.fields()) out.push_back(field->name() + " " + field->type().name());
    return out;
}

TEST(SqlSchema, CreateTableTypesColumnsByTheirTypeText) {
    SqlDb db;
    EXPECT_EQ(db.count("CREATE TABLE t (a INT, b REAL, c VARCHAR(20), d BIGINT, e BOOLEAN, f double)"), 1);
    const auto schema = schema_of(db, "t");
    ASSERT_TRUE(schema);
    // INT maps to Int64, DOUBLE in either case maps to Float64 and BOOLEAN to Boolean, while REAL,
    // VARCHAR(20) and BIGINT are all stored as Utf8.
    EXPECT_EQ(field_texts(*schema),
              (std::vector<std::string>{"a Int64", "b Utf8", "c Utf8", "d Utf8", "e Boolean", "f Float64"}));
    EXPECT_TRUE(std::all_of(schema->fields().begin(), schema->fields().end(), [](auto& f) { return f->nullable(); }));
    // Creating an existing table again is a schema error.
    EXPECT_TRUE(db.error("CREATE TABLE t (a INT)").is<err::Schema>());
    // With IF NOT EXISTS the statement succeeds and counts 1, but the schema pointer stays the
    // same, so column z is never added.
    EXPECT_EQ(db.count("CREATE TABLE IF NOT EXISTS t (z INT)"), 1);
    EXPECT_EQ(schema_of(db, "t"), schema);
}

TEST(SqlSchema, CreateTableRefusesAColumnNamedTwice) {
    SqlDb db;
    // Names resolve without regard to case: a and A would be one column.
    for (const char* statement : {"CREATE TABLE d (a INT, b INT, a TEXT)", "CREATE TABLE d (a INT, A TEXT)"}) {
        const EngineError error = db.error(statement);
        // Each statement must fail with a schema error naming the table, and must leave no schema
        // behind for d.
        EXPECT_TRUE(error.is<err::Schema>()) << statement;
        EXPECT_NE(error.display().find("already exists in table 'd'"), std::string::npos) << error.display();
        EXPECT_FALSE(schema_of(db, "d")) << statement;
    }
    // The message names the column by its second spelling, 'A'.
    EXPECT_NE(db.error("CREATE TABLE d (a INT, A TEXT)").display().find("Column 'A'"), std::string::npos);
}

TEST(SqlSchema, CreateTableStoresItsPolicy) {
    SqlDb db;
    // Only warm_strategy is given here; the other entries of the stored JSON hold the values the
    // remaining settings take when not given.
    db.run("CREATE TABLE t (a INT) WITH (warm_strategy = 'erasure')");
    const auto& metadata = schema_of(db, "t")->metadata();
    ASSERT_TRUE(metadata.contains("vyk_table_policy"));
    EXPECT_EQ(metadata.at("vyk_table_policy"),
              "{\"hot_ttl_days\":30,\"hot_strategy\":{\"type\":\"Replication\",\"factor\":3},"
              "\"warm_ttl_days\":180,\"warm_strategy\":{\"type\":\"ErasureCoding\",\"k\":4,\"m\":2},"
              "\"cold_ttl_days\":null,\"cold_strategy\":{\"type\":\"ErasureCoding\",\"k\":4,\"m\":2}}");
    const std::string policy = metadata.at("vyk_table_policy");
    // The schema is rebuilt by ALTER, and the policy metadata must carry over to it unchanged.
    db.run("ALTER TABLE t ADD COLUMN b INT");
    EXPECT_EQ(schema_of(db, "t")->metadata().at("vyk_table_policy"), policy);
}

TEST(SqlSchema, AlterTableAndTheRowsWrittenBefore) {
    SqlDb db;
    db.run("CREATE TABLE t (id INT, a TEXT, b INT)");
    db.run("INSERT INTO t VALUES (1, 'x', 10)");
    db.query("SELECT id FROM t");  // caches the rows under the old schema
    // A row as wide as the table takes a renamed column by position.
    db.run("ALTER TABLE t RENAME COLUMN b TO bee");
    EXPECT_EQ(db.query("SELECT bee FROM t"), (Rows{{"10"}}));
    db.run("ALTER TABLE t RENAME COLUMN bee TO b");
    // ADD COLUMN reports a count of 1.
    EXPECT_EQ(db.count("ALTER TABLE t ADD COLUMN c REAL"), 1);
    EXPECT_EQ(field_texts(*schema_of(db, "t")), (std::vector<std::string>{"id Int64", "a Utf8", "b Int64", "c Float64"}));
    db.run("INSERT INTO t VALUES (2, 'y', 20, 2.5)");
    // Row 1 was written before c existed and reads NULL for it.
    EXPECT_EQ(db.query("SELECT id, a, b, c FROM t ORDER BY id"), (Rows{{"1", "x", "10", "NULL"}, {"2", "y", "20", "2.5"}}));
    db.run("ALTER TABLE t DROP COLUMN a");
    // After a is dropped, the old row and the new row still read their remaining columns
    // correctly.
    EXPECT_EQ(db.query("SELECT id, b, c FROM t ORDER BY id"), (Rows{{"1", "10", "NULL"}, {"2", "20", "2.5"}}));
    // The messages tell a missing column apart from a missing table.
    EXPECT_EQ(db.error("ALTER TABLE t DROP COLUMN zz").display(), "schema error: Column 'zz' not found in table 't'");
    EXPECT_EQ(db.error("ALTER TABLE nope ADD COLUMN a INT").display(), "schema error: Table 'nope' not found");
}

TEST(SqlSchema, DropTable) {
    SqlDb db;
    db.run("CREATE TABLE t (a INT, b TEXT)");
    db.run("INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z'), (4, 'w'), (5, 'v')");
    db.query("SELECT a FROM t");  // caches the rows
    EXPECT_EQ(db.count("DROP TABLE t"), 1);
    // Every shard table is empty and out of the cache.
    for (int shard = 0; shard < 4; ++shard) {
        const std::string storage_table = "t__shard_" + std::to_string(shard);
        EXPECT_TRUE(scan_live_rows(*db.db, storage_table).value().empty()) << storage_table;
        EXPECT_FALSE(db.db->columnar_cache->contains(storage_table)) << storage_table;
    }
    db.run("CREATE TABLE t (a INT, b TEXT)");
    // A table recreated under the dropped name starts empty; the five old rows do not come back.
    EXPECT_TRUE(db.run("SELECT a, b FROM t").empty());
    EXPECT_EQ(db.count("DROP TABLE t"), 1);
    EXPECT_FALSE(schema_of(db, "t"));
    EXPECT_TRUE(db.error("DROP TABLE t").is<err::TableNotFound>());
    // IF EXISTS turns the TableNotFound failure of the line before into a success that counts 1.
    EXPECT_EQ(db.count("DROP TABLE IF EXISTS t"), 1);
    EXPECT_TRUE(db.error("SELECT a FROM t").is<err::TableNotFound>());
}

TEST(SqlSchema, CreateAndDropIndex) {
    SqlDb db;
    db.run("CREATE TABLE t (a INT, b INT)");
    // An index on (a, b) is registered under its first column only, so a is indexed and b is not.
    EXPECT_EQ(db.count("CREATE INDEX i ON t (a, b)"), 1);
    EXPECT_TRUE(has_index(*db.db->index_registry, "t", "a"));
    EXPECT_FALSE(has_index(*db.db->index_registry, "t", "b"));
    // A second index led by a is refused even under a new name.
    EXPECT_TRUE(db.error("CREATE INDEX j ON t (a)").is<err::IndexAlreadyExists>());
    // The statement counts 1, but no index j is stored: once i and i2 are dropped, the definitions
    // are empty.
    EXPECT_EQ(db.count("CREATE INDEX IF NOT EXISTS j ON t (a)"), 1);
    EXPECT_EQ(db.error("CREATE INDEX k ON missing (a)").display(), "schema error: Table 'missing' does not exist");
    // An unqualified name finds its table in the stored definition.
    EXPECT_EQ(db.count("DROP INDEX i"), 1);
    EXPECT_FALSE(has_index(*db.db->index_registry, "t", "a"));
    EXPECT_TRUE(db.error("DROP INDEX i").is<err::IndexNotFound>());
    EXPECT_EQ(db.count("DROP INDEX IF EXISTS i"), 1);
    db.run("CREATE INDEX i2 ON t (b)");
    // The index name may be qualified with its table.
    EXPECT_EQ(db.count("DROP INDEX t.i2"), 1);
    EXPECT_TRUE(db.db->index_definitions.read([](const auto& definitions) { return definitions.empty(); }));
}

// On a file-based database DROP TABLE removes its storage tables' files,
// and a table created under the name, before or after a reopen, starts
// empty.
class FileDropTable : public ScratchDirTest {
protected:
    // The database folder is walked recursively and every file name with the shard prefix is
    // collected, so any file left by t's storage tables shows up.
    std::vector<std::string> storage_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path("db"))) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("t__shard_")) names.push_back(name);
        }
        return names;
    }
};

TEST_F(FileDropTable, TheFilesGoAndTheRowsStayGone) {
    SqlDb db(path("db"));
    db.run("CREATE TABLE t (a INT, b TEXT)");
    db.run("INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z')");
    // Rows 1 to 3 are flushed to files and row 4 stays unflushed, so the drop must clear both
    // kinds of row.
    ASSERT_TRUE(flush_table(*db.db));
    db.run("INSERT INTO t VALUES (4, 'w')");
    EXPECT_FALSE(storage_files().empty());
    db.run("DROP TABLE t");
    EXPECT_EQ(storage_files(), std::vector<std::string>{});
    db.run("CREATE TABLE t (a INT, b TEXT)");
    EXPECT_TRUE(db.run("SELECT a, b FROM t").empty());
    db.run("INSERT INTO t VALUES (5, 'v')");
    db.reopen();
    // After the reopen, only row 5 of the recreated table is read; no row of the dropped table
    // reappears.
    EXPECT_EQ(db.query("SELECT a, b FROM t"), (Rows{{"5", "v"}}));
    db.run("DROP TABLE t");
    db.reopen();
    EXPECT_EQ(storage_files(), std::vector<std::string>{});
    // After the second drop and a reopen, no files and no schema entry for t remain.
    EXPECT_FALSE(db.db->table_schemas->read([](const auto& schemas) { return schemas.contains("t"); }));
    db.run("CREATE TABLE t (a INT, b TEXT)");
    EXPECT_TRUE(db.run("SELECT a, b FROM t").empty());
    close_database(std::move(db.db));
}

// Index name to the table it indexes.
using Indexes = std::map<std::string, std::string>;

// The raw rows of the catalogue's indexes table are decoded with load_index_definitions into a map
// from index name to table. A failure is reported through EXPECT and yields an empty map, so the
// test goes on to a mismatch instead of stopping.
Indexes index_records(const SqlDb& db) {
    auto rows = native_wos_scan_table(*catalogue_store(*db.db), kIndexesTable);
    EXPECT_TRUE(rows) << rows.error().display();
    const KvPairs pairs = rows.value_or(KvPairs{});
    std::vector<CatalogRow> records;
    for (const KvPair& row : pairs) records.push_back({row.key, row.value});
    Indexes out;
    auto loaded = load_index_definitions(records);
    EXPECT_TRUE(loaded) << loaded.error().display();
    for (const auto& [name, index] : loaded.value_or(decltype(loaded)::value_type{})) out[name] = index.table;
    return out;
}

// The same name-to-table map is built from the in-memory definitions, so the stored records can be
// compared with memory.
Indexes index_definitions(const SqlDb& db) {
    return db.db->index_definitions.read([](const TextMap<IndexDefinition>& definitions) {
        Indexes out;
        for (const auto& [name, index] : definitions) out[name] = index.table;
        return out;
    });
}

// A dropped table's index records go with it; those of tables that are
// gone, as an older build left them, go at the next open.
TEST_F(FileDropTable, IndexRecordsGoWithTheirTable) {
    SqlDb db(path("db"));
    db.run("CREATE TABLE t (id INT, v INT)");
    db.run("CREATE TABLE u (id INT, v INT)");
    db.run("CREATE INDEX iv ON t (v)");
    db.run("CREATE INDEX iu ON u (v)");
    db.run("DROP TABLE t");
    const Indexes only_u{{"iu", "u"}};
    EXPECT_EQ(index_records(db), only_u);
    EXPECT_EQ(index_definitions(db), only_u);
    db.reopen();
    EXPECT_EQ(index_records(db), only_u);
    EXPECT_EQ(index_definitions(db), only_u);
    db.run("CREATE TABLE t (id INT, v INT)");
    db.run("CREATE INDEX iv2 ON t (v)");
    // A record for index "old" on the nonexistent table "gone" is written straight into the
    // catalogue, bypassing CREATE INDEX. The next reopen must discard it.
    ASSERT_TRUE(put_catalogue_record(*db.db, kIndexesTable, "old",
                                     make_shared_bytes(to_json(IndexMetadata{"old", "gone", "c"}))));
    db.reopen();
    const Indexes kept{{"iu", "u"}, {"iv2", "t"}};
    EXPECT_EQ(index_records(db), kept);
    EXPECT_EQ(index_definitions(db), kept);
    close_database(std::move(db.db));
}

// Which table a name means depends on the names alone: every reopen, which
// loads the schemas into a map of another order, resolves it alike.
class FileTableNames : public ScratchDirTest {};

TEST_F(FileTableNames, LetterCaseResolvesAlikeAfterEveryReopen) {
    SqlDb db(path("db"));
    // Ab and ab both exist, so an exact name resolves to its own table, and any other casing that
    // matches both is refused.
    db.run("CREATE TABLE Ab (id INT, v TEXT)");
    db.run("CREATE TABLE ab (id INT, v TEXT)");
    db.run("INSERT INTO Ab VALUES (1, 'upper')");
    db.run("INSERT INTO ab VALUES (1, 'lower')");
    for (int reopen = 0; reopen < 3; ++reopen) {
        db.reopen();
        EXPECT_EQ(db.query("SELECT v FROM Ab"), (Rows{{"upper"}}));
        EXPECT_EQ(db.query("SELECT v FROM ab"), (Rows{{"lower"}}));
        // The refusal holds for SELECT, UPDATE and DROP TABLE, and is checked again after each of
        // three reopens.
        const std::pair<const char*, const char*> refused[] = {
            {"SELECT v FROM AB", "AB"}, {"UPDATE aB SET v = 'x'", "aB"}, {"DROP TABLE AB", "AB"}};
        for (const auto& [statement, name] : refused) {
            EXPECT_EQ(db.error(statement).display(),
                      "schema error: Table name '" + std::string(name) + "' is ambiguous: it matches 'Ab' and 'ab'")
                << statement;
        }
    }
    db.run("DROP TABLE ab");
    db.reopen();
    // Once ab is dropped, AB matches only Ab and resolves to it, even after a reopen.
    EXPECT_EQ(db.query("SELECT v FROM AB"), (Rows{{"upper"}}));
    close_database(std::move(db.db));
}

}  // namespace
}  // namespace vyk::testing
