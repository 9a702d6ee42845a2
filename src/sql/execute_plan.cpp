/*
 * Runs a physical plan: execute_plan hands insert, update, delete and table and index statements
 * to their executors, and sends every other plan node to run_query. run_query first refreshes the
 * columnar cache of each storage table behind the tables the plan names, then, inside a read of
 * the table batches, builds an operator tree and drains it into batches. plan_table_names collects
 * those table names, sorted and without duplicates.
 */
#include "sql/execute_plan.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "sql/dml/dml.hpp"
#include "sql/executor/build_operator.hpp"
#include "sql/schema/schema_statements.hpp"
#include "sql/storage_table_names.hpp"

namespace vyk::sql {

namespace {

// Only TableScan and CreateTrigger add a name; every other node kind falls to the catch-all and
// adds nothing, and a join or a repeated scan can add the same name more than once.
void collect_tables(const PhysicalPlan& plan, std::vector<std::string>& names) {
    using P = PhysicalPlan;
    std::visit(Overloaded{
                   [&](const P::TableScan& n) { names.push_back(n.table_name); },
                   [&](const P::HashJoin& n) {
                       collect_tables(*n.left, names);
                       collect_tables(*n.right, names);
                   },
                   [&](const P::HashAggregate& n) { collect_tables(*n.input, names); },
                   [&](const P::Sort& n) { collect_tables(*n.input, names); },
                   [&](const P::Projection& n) { collect_tables(*n.input, names); },
                   [&](const P::Limit& n) { collect_tables(*n.input, names); },
                   [&](const P::Filter& n) { collect_tables(*n.input, names); },
                   [&](const P::ShuffleWriter& n) { collect_tables(*n.input, names); },
                   [&](const P::CreateTrigger& n) { names.push_back(n.table_name); },
                   [](const auto&) {},
               },
               plan.node);
}

// Brings the cache entry of every storage table the plan reads up to date.
Status load_storage_tables(Database& db, const PhysicalPlan& plan) {
    // Each plan name is resolved to its registered name and then to its storage tables; only a
    // table whose cache entry is not current is refreshed. The first failing refresh ends the loop
    // and returns its error, with earlier refreshes left in place.
    for (const std::string& table : plan_table_names(plan)) {
        for (const std::string& storage_table : storage_table_names(db, registered_table_name(db, table))) {
            if (!db.columnar_cache->is_current(storage_table)) VYK_TRY(refresh_table_cache(db, storage_table));
        }
    }
    return {};
}

Result<Batches> run_query(Database& db, const PhysicalPlan& plan) {
    VYK_TRY(load_storage_tables(db, plan));
    // The batch map is reached only inside this read callback, so the operator tree is built and
    // fully drained before the callback returns.
    return db.table_batches.read([&](const TextMap<std::vector<columnar::RecordBatchRef>>& table_batches)
                                     -> Result<Batches> {
        const BuildContext context{
            [&](std::string_view table) { return storage_table_names(db, registered_table_name(db, table)); },
            *db.columnar_cache,
            table_batches,
            *db.table_schemas,
            *db.access_history,
        };
        VYK_ASSIGN(OperatorPtr root, build_operator(plan, context));
        Batches batches;
        // A null batch ends the stream; batches with no rows are dropped, so a query that yields
        // nothing returns an empty vector.
        while (true) {
            VYK_ASSIGN(columnar::RecordBatchRef batch, root->next());
            if (!batch) break;
            if (batch->num_rows() > 0) batches.push_back(std::move(batch));
        }
        return batches;
    });
}

}  // namespace

std::vector<std::string> plan_table_names(const PhysicalPlan& plan) {
    std::vector<std::string> names;
    collect_tables(plan, names);
    // Sorting before std::unique is needed because unique only removes adjacent duplicates, as a
    // self-join produces.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Result<Batches> execute_plan(Database& db, const PhysicalPlan& plan) {
    using P = PhysicalPlan;
    return std::visit(Overloaded{
                          [&](const P::Insert& n) { return execute_insert(db, n); },
                          [&](const P::Update& n) { return execute_update(db, n); },
                          [&](const P::Delete& n) { return execute_delete(db, n); },
                          [&](const P::CreateTable& n) { return execute_create_table(db, n); },
                          [&](const P::DropTable& n) { return execute_drop_table(db, n); },
                          [&](const P::AlterTable& n) { return execute_alter_table(db, n); },
                          [&](const P::CreateIndex& n) { return execute_create_index(db, n); },
                          [&](const P::DropIndex& n) { return execute_drop_index(db, n); },
                          [&](const auto&) { return run_query(db, plan); },
                      },
                      plan.node);
}

}  // namespace vyk::sql
