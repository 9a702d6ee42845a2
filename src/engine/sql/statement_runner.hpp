// Running SQL text whose result nobody reads: the statements of a cron
// schedule and the refreshes of materialized views.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace vyk {

class Database;

// Runs `sql` through execute_sql and drops the batches it answers.
Status run_sql_statement(Database& db, std::string_view sql);

}  // namespace vyk
