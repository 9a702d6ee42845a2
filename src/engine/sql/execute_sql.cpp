#include "engine/sql/execute_sql.hpp"

#include <chrono>

#include "engine/database.hpp"
#include "engine/sql/execute_plan.hpp"
#include "sql/parser/parser.hpp"
#include "sql/planner/logical/plan_logical.hpp"
#include "sql/planner/physical/plan_physical.hpp"
#include "engine/sql/view_statements.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

using Clock = std::chrono::steady_clock;

// Plans the first of `statements`. The logical plan owns what it needs, so
// the trees are freed as soon as it is made, while planning has them in cache
// (a bulk INSERT's tree is hundreds of kilobytes).
Result<PhysicalPlan> plan_first(Database& db, std::vector<ast::Statement> statements) {
    AliasMap aliases;
    VYK_ASSIGN(LogicalPlan logical, plan_logical(statements.front(), aliases, &db.views));
    statements = {};
    VYK_ASSIGN(logical, apply_rules(db.optimizer_rules, std::move(logical)));
    return plan_physical(*db.table_schemas, std::move(logical));
}

void record_statement(Metrics& metrics, Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    metrics.increment(Counter::statement_count);
    metrics.query_latency.record(elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0);
}

}  // namespace

Result<Batches> execute_sql(Database& db, std::string_view text) {
    const Clock::time_point start = Clock::now();
    const std::string_view sql = trim_white_space(text);
    if (std::optional<Result<Batches>> answer = answer_view_statement(db, sql)) return std::move(*answer);
    VYK_ASSIGN(std::vector<ast::Statement> statements, parse_sql(sql));
    if (statements.empty()) return Batches{};
    VYK_ASSIGN(PhysicalPlan plan, plan_first(db, std::move(statements)));
    Result<Batches> result = execute_plan(db, plan);
    record_statement(*db.metrics, start);
    return result;
}

}  // namespace vyk::sql
