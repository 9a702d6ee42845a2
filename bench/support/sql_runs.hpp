// Running one statement text on vyk, through vyk_execute_sql, and on
// SQLite, through sqlite3_exec, as the SQL benchmarks do beside each other;
// each answers whether the statement succeeded.
#pragma once

#include <sqlite3.h>

#include <string>

#include "vyk.h"

namespace vyk::bench {

inline bool run_on_vyk(DatabaseHandle* db, const std::string& sql) {
    size_t rows = 0;
    return vyk_execute_sql(db, sql.c_str(), &rows) == 0;
}

inline bool run_on_sqlite(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace vyk::bench
