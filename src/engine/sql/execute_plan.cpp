#include "engine/sql/execute_plan.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/overloaded.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/sql/dml/dml.hpp"
#include "engine/sql/schema/schema_statements.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "query/executor/build_operator.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

namespace {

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

// The batches of the table's entry when it shows every write acknowledged so
// far, else those of a new load.
Result<std::vector<columnar::RecordBatchRef>> current_batches(Database& db, const std::string& table) {
    const ColumnarCache& cache = *db.columnar_cache;
    const uint64_t acknowledged = cache.generation(table);
    std::optional<std::vector<columnar::RecordBatchRef>> batches;
    cache.with_table(table, [&](const CachedTable& entry) {
        if (entry.generation < acknowledged) return;
        cache.touch(entry);
        batches = entry.batches;
    });
    if (batches) return *std::move(batches);
    return load_table_cache(db, table);
}

// The storage tables of the tables a query reads, each resolved once, and
// their rows, current as the query starts.
struct PinnedTables {
    TextMap<std::vector<std::string>> storage_tables;  // by the table's name in the plan
    std::unique_ptr<ColumnarCache> cache;
};

// The rows of every storage table the plan reads, current as the query
// starts, held apart from the shared cache for the query's scans: a load or
// an eviction by another thread meanwhile cannot take from them a write
// acknowledged before the query started. Stale tables load in parallel on
// the default pool; the first error in table order fails the query. A
// stored relation is read in place of its name's table, which is not loaded.
Result<PinnedTables> pin_storage_tables(Database& db, const PhysicalPlan& plan, const StoredRelationMap& stored) {
    PinnedTables pinned;
    std::vector<std::string> names;
    for (const std::string& table : plan_table_names(plan)) {
        if (stored.contains(table)) continue;
        // A scan reads a table, since views were expanded when the query was
        // planned: its name is looked up among the tables alone, as the
        // planner looked up its schema, so a view made meanwhile under that
        // name in another letter case does not take the scan's rows away.
        VYK_ASSIGN(const std::optional<NamedRelation> relation,
                   resolve_relation(db.table_schemas.get(), nullptr, nullptr, table));
        std::vector<std::string>& storage_tables = pinned.storage_tables[table];
        storage_tables = storage_table_names(db, relation ? relation->name : table);
        for (const std::string& storage_table : storage_tables) {
            if (std::find(names.begin(), names.end(), storage_table) == names.end()) names.push_back(storage_table);
        }
    }
    std::vector<std::optional<Result<std::vector<columnar::RecordBatchRef>>>> batches(names.size());
    const auto pin = [&](size_t i) { batches[i].emplace(current_batches(db, names[i])); };
    auto pool = default_pool();
    if (pool && names.size() > 1) {
        (*pool)->parallel_for(names.size(), pin);
    } else {
        for (size_t i = 0; i < names.size(); ++i) pin(i);
    }
    pinned.cache = std::make_unique<ColumnarCache>();
    for (size_t i = 0; i < names.size(); ++i) {
        if (!*batches[i]) return fail(std::move(*batches[i]).error());
        pinned.cache->put(names[i], std::move(**batches[i]));
    }
    return pinned;
}

Result<columnar::RecordBatchList> run_query(Database& db, const PhysicalPlan& plan,
                                           const StoredRelationMap& stored) {
    VYK_ASSIGN(const PinnedTables pinned, pin_storage_tables(db, plan, stored));
    return db.table_batches.read([&](const TextMap<std::vector<columnar::RecordBatchRef>>& table_batches)
                                     -> Result<columnar::RecordBatchList> {
        const BuildContext context{
            [&](std::string_view table) {
                auto it = pinned.storage_tables.find(std::string(table));
                return it == pinned.storage_tables.end() ? std::vector<std::string>{} : it->second;
            },
            *pinned.cache,
            table_batches,
            *db.table_schemas,
            *db.access_history,
            stored,
        };
        VYK_ASSIGN(OperatorPtr root, build_operator(plan, context));
        columnar::RecordBatchList answer{root->schema(), {}};
        while (true) {
            VYK_ASSIGN(columnar::RecordBatchRef batch, root->next());
            if (!batch) break;
            if (batch->num_rows() > 0) answer.batches.push_back(std::move(batch));
        }
        return answer;
    });
}

}  // namespace

std::vector<std::string> plan_table_names(const PhysicalPlan& plan) {
    std::vector<std::string> names;
    collect_tables(plan, names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> statement_tables(const PhysicalPlan& plan) {
    using P = PhysicalPlan;
    return std::visit(Overloaded{
                          [](const P::Insert& n) { return std::vector{n.table_name}; },
                          [](const P::Update& n) { return std::vector{n.table_name}; },
                          [](const P::Delete& n) { return std::vector{n.table_name}; },
                          [](const P::CreateTable&) { return std::vector<std::string>{}; },
                          [](const P::DropTable&) { return std::vector<std::string>{}; },
                          [](const P::AlterTable&) { return std::vector<std::string>{}; },
                          [](const P::CreateIndex&) { return std::vector<std::string>{}; },
                          [](const P::DropIndex&) { return std::vector<std::string>{}; },
                          [&](const auto&) { return plan_table_names(plan); },
                      },
                      plan.node);
}

Result<columnar::RecordBatchList> execute_plan(Database& db, const PhysicalPlan& plan,
                                               const StoredRelationMap& stored) {
    using P = PhysicalPlan;
    return std::visit(Overloaded{
                          [&](const P::Insert& n) { return with_count_schema(execute_insert(db, n)); },
                          [&](const P::Update& n) { return with_count_schema(execute_update(db, n)); },
                          [&](const P::Delete& n) { return with_count_schema(execute_delete(db, n)); },
                          [&](const P::CreateTable& n) { return with_count_schema(execute_create_table(db, n)); },
                          [&](const P::DropTable& n) { return with_count_schema(execute_drop_table(db, n)); },
                          [&](const P::AlterTable& n) { return with_count_schema(execute_alter_table(db, n)); },
                          [&](const P::CreateIndex& n) { return with_count_schema(execute_create_index(db, n)); },
                          [&](const P::DropIndex& n) { return with_count_schema(execute_drop_index(db, n)); },
                          [&](const auto&) { return run_query(db, plan, stored); },
                      },
                      plan.node);
}

}  // namespace vyk::sql
