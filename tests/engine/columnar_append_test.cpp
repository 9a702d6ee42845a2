// INSERT keeping the columnar cache current: which interleavings of a
// statement's writes with other writes and loads let it append its rows,
// and that an entry that claims to be current always holds what a load
// from storage would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "columnar/builder.hpp"
#include "columnar/kernels/display.hpp"
#include "engine/columnar_append.hpp"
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
using Rows = std::vector<std::string>;

std::shared_ptr<Database> db_with_table() {
    auto db = open_memory_db();
    EXPECT_TRUE(sql::execute_sql(*db, "CREATE TABLE t (id INT, v TEXT)"));
    return db;
}

std::vector<std::string> shards(const Database& db) { return sql::storage_table_names(db, "t"); }

// Every row of the entry, as text, sorted.
Rows entry_rows(const Database& db, std::string_view table) {
    Rows rows;
    db.columnar_cache->with_table(table, [&](const CachedTable& cached) {
        for (const auto& batch : cached.batches) {
            for (size_t r = 0; r < batch->num_rows(); ++r) {
                std::string row;
                for (const auto& column : batch->columns()) row += columnar::format_value(*column, r) + "|";
                rows.push_back(std::move(row));
            }
        }
    });
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Whether the entry knows each row's key from the row's first column.
bool keys_from_first_column(const Database& db, std::string_view table) {
    bool known = false;
    db.columnar_cache->with_table(table, [&](const CachedTable& cached) { known = cached.keys_from_first_column; });
    return known;
}

// An entry that counts as current holds exactly what a load would, and
// knows as much of its rows' keys.
void expect_current_entries_match_storage(Database& db) {
    for (const std::string& shard : shards(db)) {
        if (!db.columnar_cache->is_current(shard)) continue;
        const Rows cached = entry_rows(db, shard);
        const bool known = keys_from_first_column(db, shard);
        ASSERT_TRUE(refresh_table_cache(db, shard));
        EXPECT_EQ(cached, entry_rows(db, shard)) << shard;
        EXPECT_EQ(known, keys_from_first_column(db, shard)) << shard;
    }
}

bool all_current(const Database& db) {
    const auto names = shards(db);
    return std::all_of(names.begin(), names.end(), [&](const std::string& s) { return db.columnar_cache->is_current(s); });
}

int64_t count(Database& db, const std::string& sql) {
    auto batches = sql::execute_sql(db, sql);
    EXPECT_TRUE(batches) << sql << ": " << batches.error().display();
    if (!batches || batches->empty()) return 0;
    return std::stoll(columnar::format_value(*(*batches)[0]->column(0), 0));
}

// The rows of one statement: ids `ids`, values "v{id}".
columnar::RecordBatchRef statement_batch(const columnar::SchemaRef& schema, const std::vector<int64_t>& ids) {
    columnar::PrimitiveBuilder<int64_t> id(columnar::TypeId::Int64);
    columnar::BinaryBuilder v(columnar::TypeId::Utf8);
    for (int64_t i : ids) {
        id.append(i);
        v.append("v" + std::to_string(i));
    }
    return *columnar::RecordBatch::make(schema, {id.finish(), *v.finish()}, ids.size());
}

// One INSERT statement of rows a0 and a1 into one shard, taken apart so that
// other events can come between its steps, as other threads could:
//   b  the statement's before_write     s  it stores its next row
//   n  that row's write is noted (the generation advances) and reported
//   o  another writer inserts a new key  O  another writer rewrites key k0
//   d  another writer deletes k0         r  a query loads the shard
//   F  a flush                           f  the statement's finish
TEST(CachedInsert, InterleavingsWithOtherWritesAndLoads) {
    struct Case {
        const char* steps;
        bool current;  // the shard's entry is current at the end
    };
    const Case cases[] = {
        {"bsnsnf", true},    // alone: appended
        {"bsnFsnf", true},   // a flush changes no row
        {"bsnosnf", false},  // another write slipped in
        {"bsnOsnf", false},  // ... rewriting a row the entry holds
        {"bsndsnf", false},  // ... deleting one
        {"obsnsnf", false},  // the entry was stale before the statement
        {"bsrnsnf", false},  // a load read a0 before its write was noted
        {"bsnrsnf", false},  // a load between the statement's writes
        {"bsnsnrf", true},   // a load after its writes is current itself
        {"rbsnsnfo", false}, // a write after the append
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        auto db = db_with_table();
        const std::string shard = shards(*db)[0];
        const columnar::SchemaRef schema = sql::lookup_table_schema(*db->table_schemas, "t").value();
        sql::StoredRowWriter writer(schema);
        auto row_value = [&](int64_t id) {
            std::string value;
            writer.encode_row(*statement_batch(schema, {id}), 0, value);
            return value;
        };
        ASSERT_TRUE(insert_row(*db, shard, "k0", row_value(0)));
        ASSERT_TRUE(refresh_table_cache(*db, shard));

        const columnar::RecordBatchRef batch = statement_batch(schema, {100, 101});
        CachedInsert statement(*db, schema);
        size_t stored = 0;
        size_t noted = 0;
        for (char step : std::string_view(c.steps)) {
            switch (step) {
                case 'b': statement.before_write(shard); break;
                case 's': put_in_tier(*db, shard, "a" + std::to_string(stored), row_value(100 + stored)), ++stored; break;
                case 'n':
                    db->columnar_cache->note_write(shard);
                    statement.wrote(shard, static_cast<uint32_t>(noted), "a" + std::to_string(noted));
                    ++noted;
                    break;
                case 'o': ASSERT_TRUE(insert_row(*db, shard, "x", row_value(7))); break;
                case 'O': ASSERT_TRUE(insert_row(*db, shard, "k0", row_value(8))); break;
                case 'd': ASSERT_TRUE(delete_key(*db, shard, "k0")); break;
                case 'r': ASSERT_TRUE(refresh_table_cache(*db, shard)); break;
                case 'F': ASSERT_TRUE(flush_table(*db)); break;
                case 'f': statement.finish(*batch); break;
            }
        }
        EXPECT_EQ(db->columnar_cache->is_current(shard), c.current);
        expect_current_entries_match_storage(*db);
    }
}

// Statements through execute_sql, then whether every shard of t is still
// current and what t holds.
TEST(CachedInsert, StatementSequences) {
    struct Case {
        std::vector<const char*> statements;
        bool current;
        int64_t rows;
    };
    const Case cases[] = {
        {{}, true, 0},  // CREATE TABLE loads its empty shards
        {{"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')", "INSERT INTO t VALUES (4, 'd')"}, true, 4},
        {{"INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (1, 'again')"}, false, 1},
        {{"INSERT INTO t VALUES (1, 'a'), (1, 'twice')"}, false, 1},
        {{"INSERT INTO t VALUES (1, 'a'), (2, 'b')", "UPDATE t SET v = 'z' WHERE id = 1"}, false, 2},
        {{"INSERT INTO t VALUES (1, 'a'), (2, 'b')", "DELETE FROM t WHERE id = 1"}, false, 1},
        {{"INSERT INTO t VALUES (1, 'a')", "SELECT * FROM t", "INSERT INTO t VALUES (2, 'b')"}, true, 2},
        {{"ALTER TABLE t ADD COLUMN w INT", "INSERT INTO t VALUES (1, 'a', 5)"}, false, 1},
        {{"ALTER TABLE t ADD COLUMN w INT", "SELECT * FROM t", "INSERT INTO t VALUES (1, 'a', 5)"}, true, 1},
        // The rows before a failing row are written, and appended.
        {{"INSERT INTO t (id) VALUES (1), (2)", "INSERT INTO t VALUES (3, 'c'), (4)"}, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements.empty() ? "CREATE TABLE" : c.statements.back());
        auto db = db_with_table();
        for (const char* statement : c.statements) (void)sql::execute_sql(*db, statement);
        EXPECT_EQ(all_current(*db), c.current);
        // Rows that SQL wrote: UPDATE and DELETE may take their keys from
        // the entry.
        for (const std::string& shard : shards(*db)) {
            if (db->columnar_cache->is_current(shard)) {
                EXPECT_TRUE(keys_from_first_column(*db, shard)) << shard;
            }
        }
        expect_current_entries_match_storage(*db);
        EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), c.rows);
    }
}

TEST(CachedInsert, TheEveryWritePolicyKeepsEntriesCurrentWithoutAppends) {
    auto db = db_with_table();
    db->config.columnar_refresh.kind = ColumnarRefresh::Kind::EveryWrite;
    ASSERT_TRUE(sql::execute_sql(*db, "INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
    EXPECT_TRUE(all_current(*db));
    expect_current_entries_match_storage(*db);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), 2);
}

// Writers insert their own ids and read them back after every statement,
// while others insert into the same table and a flush runs: a row lost or
// doubled by an append shows in a count.
TEST(CachedInsert, ConcurrentStatementsLoseAndDoubleNoRow) {
    auto db = db_with_table();
    constexpr int kWriters = 4;
    constexpr int kStatements = 30;
    constexpr int kRowsPerStatement = 20;
    std::atomic<bool> writing{true};
    std::thread flusher([&] {
        while (writing.load()) EXPECT_TRUE(flush_table(*db));
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const int64_t first = int64_t{w} * 1'000'000;
            for (int s = 0; s < kStatements; ++s) {
                std::string insert = "INSERT INTO t VALUES ";
                for (int r = 0; r < kRowsPerStatement; ++r) {
                    const int64_t id = first + s * kRowsPerStatement + r;
                    insert += (r ? ", (" : "(") + std::to_string(id) + ", 'w')";
                }
                // Every writer also writes one row that all of them share.
                insert += ", (" + std::to_string(9'000'000 + s) + ", 'shared')";
                auto inserted = sql::execute_sql(*db, insert);
                ASSERT_TRUE(inserted) << inserted.error().display();
                const int64_t written = int64_t{s + 1} * kRowsPerStatement;
                ASSERT_EQ(count(*db, "SELECT COUNT(*) FROM t WHERE id >= " + std::to_string(first) + " AND id < " +
                                         std::to_string(first + 1'000'000)),
                          written);
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    writing = false;
    flusher.join();
    expect_current_entries_match_storage(*db);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM t"), kWriters * kStatements * kRowsPerStatement + kStatements);
}

}  // namespace
}  // namespace vyk
