// The SQL part of the crash and power-loss checks' workload
// (kv_workload.hpp): the writer's statements on a few SQL tables, and the
// crash check's model of those tables.
//
// The writer runs CREATE TABLE, multi-row INSERT, UPDATE and DELETE over key
// ranges, ALTER TABLE ADD and DROP COLUMN, DROP TABLE and vyk_drop_table,
// and, where the shape asks, CREATE and DROP INDEX, each chosen to succeed
// on the tables as they stand, and notes each as "B Q <operation>" before
// it runs (SqlOperation). Tables grow to hundreds of rows, so that a drop
// takes long enough for kills to land in it.
//
// The crash check builds the tables from the acknowledged operations and
// compares them with the reopened database through SQL: which tables exist,
// their extra columns, their row count and the rows that hold each value
// (every operation writes a value of its own). The one operation begun but
// not acknowledged may have taken effect or not: INSERT, UPDATE and DELETE
// row by row (they are not atomic), CREATE and ALTER TABLE whole. An
// interrupted drop must leave all of the table's rows or no table, and a
// table that is gone must leave no row in its storage tables; anything else
// counts as a half-dropped table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vyk.h"

namespace crash {

inline constexpr int kSqlTables = 3;
inline constexpr int kExtraColumns = 3;
// The node ring's shards, which name a table's storage tables.
inline constexpr int kShards = 4;

std::string table_name(int i);
std::string column_name(int i);
// The one index a table may have, on its column v.
std::string index_name(const std::string& table);
std::string storage_table(const std::string& table, int shard);

struct SqlShape {
    bool index_statements = false;
};

struct SqlTable {
    std::set<std::string> extra_columns;
    std::map<int, std::string> rows;  // id -> v
};

// The SQL tables that exist, by name.
using SqlModel = std::map<std::string, SqlTable>;

// One operation, as its note says it (after "B "):
//   Q C t              CREATE TABLE t (id INT, v TEXT)
//   Q I t value k...   INSERT INTO t (id, v) VALUES (k, 'value'), ...
//   Q U t value lo hi  UPDATE t SET v = 'value' WHERE id >= lo AND id < hi
//   Q D t lo hi        DELETE FROM t WHERE id >= lo AND id < hi
//   Q A t c            ALTER TABLE t ADD COLUMN IF NOT EXISTS c INT
//   Q R t c            ALTER TABLE t DROP COLUMN IF EXISTS c
//   Q N t              CREATE INDEX i_t ON t (v)
//   Q M t              DROP INDEX i_t
//   Q X t              DROP TABLE t
//   Q Y t              vyk_drop_table(t)
struct SqlOperation {
    char kind = 'C';
    std::string table;
    std::string value;
    std::vector<int> keys;
    int lo = 0;
    int hi = 0;
    std::string column;

    std::string line() const;
    static SqlOperation parse(const std::string& line);
    std::string sql() const;
    // The keys whose rows the operation may change, given the rows before.
    std::set<int> touched(const SqlTable& before) const;
    void apply(SqlModel& model) const;
};

// Runs one SQL operation: notes it through `note` ("B Q ..."), then runs
// it; answers its status. `value` is the text the rows it writes take.
int32_t run_sql_operation(DatabaseHandle* db, std::mt19937_64& random, const std::string& value,
                          const std::function<void(const std::string&)>& note, const SqlShape& shape);

// The rows a query answers, or -1 when it fails.
long long rows_of(DatabaseHandle* db, const std::string& sql);
bool exists(DatabaseHandle* db, const std::string& table);
// The live entries that the storage tables of `table` hold; SIZE_MAX when
// one cannot be scanned.
size_t stored_entries(DatabaseHandle* db, const std::string& table);

struct SqlCheck {
    int lost = 0;          // rows, columns or tables that differ from the model
    int half_dropped = 0;  // interrupted drops that left part of a table
};

// Applies the SQL operations of one run's side file to the model, settles
// the one in doubt from what the database holds, and checks every table.
SqlCheck check_sql_run(DatabaseHandle* db, const std::string& side_path, SqlModel& model);

}  // namespace crash
