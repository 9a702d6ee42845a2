// The SQL part of the crash check's workload (crash_check.cpp): the writer's
// statements on a few SQL tables, and the checker's model of those tables.
//
// The writer runs CREATE TABLE, multi-row INSERT, UPDATE and DELETE over key
// ranges, ALTER TABLE ADD and DROP COLUMN, DROP TABLE and vyk_drop_table,
// each chosen to succeed on the tables as they stand, and notes each in the
// side file as "B Q <operation>" before it runs. The checker builds the
// tables from the acknowledged operations and compares them with the
// reopened database through SQL: which tables exist, their extra columns,
// their row count and the rows that hold each value (every operation writes
// a value of its own). Tables grow to hundreds of rows, so that a drop takes
// long enough for kills to land in it. The one operation begun but not
// acknowledged may have taken effect or not: INSERT, UPDATE and DELETE row
// by row (they are not atomic), CREATE and ALTER TABLE whole. An interrupted
// drop must leave all of the table's rows or no table, and a table that is
// gone must leave no row in its storage tables; anything else counts as a
// half-dropped table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "vyk.h"

namespace crash {

// Runs one SQL operation: notes it through `note` ("B Q ..."), then runs
// it; answers its status. `value` is the text the rows it writes take.
int32_t run_sql_operation(DatabaseHandle* db, std::mt19937_64& random, const std::string& value,
                          const std::function<void(const std::string&)>& note);

struct SqlTable {
    std::set<std::string> extra_columns;
    std::map<int, std::string> rows;  // id -> v
};

// The SQL tables that exist, by name.
using SqlModel = std::map<std::string, SqlTable>;

struct SqlCheck {
    int lost = 0;          // rows, columns or tables that differ from the model
    int half_dropped = 0;  // interrupted drops that left part of a table
};

// Applies the SQL operations of one run's side file to the model, settles
// the one in doubt from what the database holds, and checks every table.
SqlCheck check_sql_run(DatabaseHandle* db, const std::string& side_path, SqlModel& model);

}  // namespace crash
