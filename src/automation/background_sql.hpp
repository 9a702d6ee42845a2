// The SQL that background threads run: the statements of cron schedules and
// the refreshes of materialized views. The threads see the database only as
// the argument they pass on; the SQL layer above supplies the runner.
#pragma once

#include <functional>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

class Database;

// Runs one SQL text on `db`, its result dropped.
using StatementRunner = std::function<Status(Database& db, std::string_view sql)>;

}  // namespace vyk
