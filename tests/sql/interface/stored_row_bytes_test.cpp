// The memory store keeps stored SQL rows as deltas from a template row; the
// key-value roads must still answer each row's key with exactly the bytes
// its statement wrote, and queries must read the same rows back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/crud.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "sql_fixture.hpp"

namespace vyk::testing {
namespace {

using Entries = std::map<std::string, KvPairs>;

// Every storage table's entries, by name.
Entries entries_of(const Database& db, const std::vector<std::string>& tables) {
    Entries entries;
    for (const std::string& table : tables) {
        for (const std::string& shard : sql::storage_table_names(db, table)) {
            auto scanned = scan_table(db, shard);
            EXPECT_TRUE(scanned) << scanned.error().display();
            if (scanned) entries[shard] = std::move(*scanned);
        }
    }
    return entries;
}

TEST(StoredRowBytes, EveryReadAnswersTheBytesTheStatementWrote) {
    SqlDb sql;
    for (const char* text : {
             "CREATE TABLE a (id INT, x DOUBLE, s TEXT)",
             "INSERT INTO a VALUES (1, 0.5, 's1'), (2, NULL, ''), (3, 2.25, NULL), (4, 1e300, 'a longer text that "
             "runs past the sixty-four bytes of one aligned buffer in the batch body')",
             "CREATE TABLE b (k TEXT, n INT)",
             "INSERT INTO b VALUES ('k1', 10), ('', 20), ('k3', NULL)",
             "ALTER TABLE a ADD COLUMN extra TEXT",
             "INSERT INTO a VALUES (5, 3.5, 's5', 'e5'), (6, NULL, NULL, NULL)",
             "ALTER TABLE a DROP COLUMN x",
             "INSERT INTO a VALUES (7, 's7', '')",
             "UPDATE a SET s = 'changed' WHERE id = 2",
         }) {
        sql.run(text);
    }
    for (int i = 100; i < 1100; ++i) sql.run("INSERT INTO a VALUES (" + std::to_string(i) + ", 's', 'row')");
    // Plain values that open like an IPC stream share a table with rows.
    const std::string shard = sql::storage_table_names(*sql.db, "b")[0];
    const std::string lookalike = std::string("\xff\xff\xff\xff\x10\x00\x00\x00", 8) + std::string(40, 'z');
    ASSERT_TRUE(insert_row(*sql.db, shard, "lookalike", lookalike));

    // Before the flush every entry waits in the write tier as written.
    const std::vector<std::string> tables = {"a", "b"};
    const Entries written = entries_of(*sql.db, tables);
    const Rows answer = sorted(sql.query("SELECT id, s, extra FROM a"));
    ASSERT_TRUE(flush_table(*sql.db));
    ASSERT_EQ(entries_of(*sql.db, tables), written);
    size_t rows = 0;
    for (const auto& [table, entries] : written) {
        for (const KvPair& entry : entries) {
            auto value = engine_get(*sql.db, table, entry.key);
            ASSERT_TRUE(value && *value) << table;
            EXPECT_EQ((*value)->bytes, entry.value) << table;
            ++rows;
        }
        auto ranged = range_table(*sql.db, table, "", std::string(9, '\xff'));
        ASSERT_TRUE(ranged);
        EXPECT_EQ(*ranged, entries);
    }
    EXPECT_EQ(rows, 1000u + 7 + 3 + 1);

    // Queries decode the same rows from the store once the cache is gone.
    for (const std::string& table : tables) {
        for (const std::string& name : sql::storage_table_names(*sql.db, table)) sql.db->columnar_cache->invalidate(name);
    }
    EXPECT_EQ(sorted(sql.query("SELECT id, s, extra FROM a")), answer);

}

}  // namespace
}  // namespace vyk::testing
