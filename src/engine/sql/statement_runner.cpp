/*
 * Runs SQL for its effect, keeping errors and discarding answered batches.
 */
#include "engine/sql/statement_runner.hpp"

#include "engine/sql/execute_sql.hpp"

namespace vyk {

Status run_sql_statement(Database& db, std::string_view sql) {
    VYK_TRY(sql::execute_sql(db, sql));
    return {};
}

}  // namespace vyk
