#include "engine/sql/execute_sql.hpp"

#include <chrono>

#include "engine/database.hpp"
#include "engine/sql/execute_plan.hpp"
#include "query/parser/parser.hpp"
#include "query/planner/logical/plan_logical.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "engine/sql/view_statements.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

using Clock = std::chrono::steady_clock;

// The first statement planned, and the stored relations its scans read.
struct PlannedStatement {
    PhysicalPlan plan;
    StoredRelationMap stored;
};

// The table schemas with each stored relation's schema under its scan
// name, in place of any table's of that name.
std::unique_ptr<SchemaMap> schemas_with(const SchemaMap& tables, const StoredRelationMap& stored) {
    auto schemas = std::make_unique<SchemaMap>(tables.read([](const auto& map) { return map; }));
    schemas->write([&](auto& map) {
        for (const auto& [name, relation] : stored) map.insert_or_assign(name, relation.schema);
    });
    return schemas;
}

// Plans the first of `statements`. The logical plan owns what it needs, so
// the trees are freed as soon as it is made, while planning has them in cache
// (a bulk INSERT's tree is hundreds of kilobytes). A query that reads stored
// relations is planned again over their columns, which the first plan took
// for those of the tables of their names.
Result<PlannedStatement> plan_first(Database& db, std::vector<ast::Statement> statements) {
    const QueryMaterializedViews materialized(db);
    AliasMap aliases;
    VYK_ASSIGN(LogicalPlan logical,
               plan_logical(statements.front(), aliases, &db.views, db.table_schemas.get(), &materialized.names()));
    VYK_ASSIGN(StoredRelationMap stored, materialized.relations(logical));
    std::unique_ptr<SchemaMap> schemas;
    if (!stored.empty()) {
        schemas = schemas_with(*db.table_schemas, stored);
        AliasMap relation_aliases;
        VYK_ASSIGN(logical,
                   plan_logical(statements.front(), relation_aliases, &db.views, schemas.get(), &materialized.names()));
    }
    statements = {};
    VYK_ASSIGN(logical, apply_rules(db.optimizer_rules, std::move(logical)));
    VYK_ASSIGN(PhysicalPlan plan, plan_physical(schemas ? *schemas : *db.table_schemas, std::move(logical)));
    return PlannedStatement{std::move(plan), std::move(stored)};
}

void record_statement(Metrics& metrics, Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    metrics.increment(Counter::statement_count);
    metrics.query_latency.record(elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0);
}

}  // namespace

Result<columnar::RecordBatchList> execute_sql_with_schema(Database& db, std::string_view text) {
    const Clock::time_point start = Clock::now();
    const std::string_view sql = trim_white_space(text);
    if (std::optional<Result<Batches>> answer = answer_view_statement(db, sql)) {
        return with_count_schema(std::move(*answer));
    }
    VYK_ASSIGN(std::vector<ast::Statement> statements, parse_sql(sql));
    if (statements.empty()) return columnar::RecordBatchList{columnar::make_schema({}), {}};
    TableLocks::Changes seen = db.table_locks.changes();
    VYK_ASSIGN(PlannedStatement planned, plan_first(db, std::move(statements)));
    TableLocks::Shared held = db.table_locks.shared(statement_tables(planned.plan));
    while (!held.unchanged_since(seen)) {
        // A schema statement on one of its tables ended while the statement
        // was planned: plan it again. The held tables cannot change now, so
        // a plan that reads no others runs as it is.
        seen = db.table_locks.changes();
        VYK_ASSIGN(statements, parse_sql(sql));
        VYK_ASSIGN(planned, plan_first(db, std::move(statements)));
        std::vector<std::string> tables = statement_tables(planned.plan);
        if (!held.covers(tables)) {
            held.release();
            held = db.table_locks.shared(tables);
        }
    }
    Result<columnar::RecordBatchList> result = execute_plan(db, planned.plan, planned.stored);
    held.release();
    record_statement(*db.metrics, start);
    return result;
}

Result<Batches> execute_sql(Database& db, std::string_view text) {
    VYK_ASSIGN(columnar::RecordBatchList answer, execute_sql_with_schema(db, text));
    return std::move(answer.batches);
}

}  // namespace vyk::sql
