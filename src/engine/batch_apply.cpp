#include "engine/batch_apply.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/columnar_policy.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/write_log.hpp"
#include "storage/partition.hpp"
#include "common/overloaded.hpp"

namespace vyk {

namespace {

struct TableGroup {
    std::string table;
    KvPairs rows;
};

// The rows grouped by the storage table each routes to (see the header).
std::vector<TableGroup> group_by_storage_table(Database& db, std::string_view table, KvPairs rows) {
    if (rows.empty() || !is_partitioned(db, table)) return {{std::string(table), std::move(rows)}};
    std::vector<TableGroup> groups;
    std::unordered_map<std::string, size_t> group_of;
    for (KvPair& row : rows) {
        std::string target = storage_table_for_write(db, table, row.key);
        auto [it, added] = group_of.try_emplace(target, groups.size());
        if (added) groups.push_back({std::move(target), {}});
        groups[it->second].rows.push_back(std::move(row));
    }
    return groups;
}

// Drops every row whose key appears again later in the batch, keeping the
// order of the others; answers how many it dropped.
size_t keep_last_row_of_each_key(KvPairs& rows) {
    std::unordered_set<std::string_view> later;
    later.reserve(rows.size());
    std::vector<bool> keep(rows.size());
    for (size_t i = rows.size(); i-- > 0;) keep[i] = later.insert(rows[i].key).second;
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
    }
    const size_t dropped = rows.size() - kept;
    rows.resize(kept);
    return dropped;
}

// Applies contiguous runs of the rows at the same time. With each key left
// once, the order between runs cannot matter; a run keeps the rows' order,
// which host batches often have sorted, so its inserts walk nearby keys. The
// batch tier gets one single-row batch per row; every row is attempted and
// the first failure in row order is answered.
Status apply_in_parallel(VersionStore& tier, std::string_view table, KvPairs rows, ThreadPool& pool) {
    const size_t dropped = keep_last_row_of_each_key(rows);
    const size_t runs = std::min(rows.size(), pool.thread_count());
    const auto run_bounds = [&](size_t run) {
        return std::pair{rows.size() * run / runs, rows.size() * (run + 1) / runs};
    };
    return std::visit(
        Overloaded{
            [&](const std::shared_ptr<SkipListStore>& skiplist) -> Status {
                // Replaced rows count as writes, as on the sequential path.
                skiplist->pending.fetch_add(dropped);
                pool.parallel_for(runs, [&](size_t run) {
                    const auto [first, last] = run_bounds(run);
                    skiplist_store_insert_rows(*skiplist, table, std::span(rows).subspan(first, last - first));
                });
                return {};
            },
            [&](const std::shared_ptr<BatchStore>& batches) -> Status {
                std::vector<Status> outcomes(rows.size());
                pool.parallel_for(runs, [&](size_t run) {
                    const auto [first, last] = run_bounds(run);
                    for (size_t i = first; i < last; ++i) {
                        outcomes[i] = batches->put(table, std::move(rows[i].key), std::move(rows[i].value));
                    }
                });
                for (Status& outcome : outcomes) VYK_TRY(std::move(outcome));
                return {};
            }},
        tier.tier);
}

Status apply_group(Database& db, TableGroup group) {
    VYK_TRY(log_batch(db, group.table, group.rows));
    const ParallelEngine* engine = db.parallel_engine.get();
    const bool parallel = engine != nullptr && group.rows.size() >= engine->config.parallel_min_rows &&
                          engine->pool->thread_count() >= 2;
    if (!parallel) return apply_batch(db.version_store, group.table, std::move(group.rows));
    return apply_in_parallel(db.version_store, group.table, std::move(group.rows), *engine->pool);
}

}  // namespace

Status apply_batch(VersionStore& tier, std::string_view table, KvPairs rows) {
    return std::visit(Overloaded{[&](const std::shared_ptr<SkipListStore>& skiplist) -> Status {
                                     skiplist_store_insert_rows(*skiplist, table, rows);
                                     return {};
                                 },
                                 [&](const std::shared_ptr<BatchStore>& batches) -> Status {
                                     return batches->put_rows(table, std::move(rows));
                                 }},
                      tier.tier);
}

Status insert_batch_apply(Database& db, std::string_view table, KvPairs rows) {
    std::vector<TableGroup> groups = group_by_storage_table(db, table, std::move(rows));
    std::vector<std::string> targets;
    targets.reserve(groups.size());
    for (TableGroup& group : groups) {
        targets.push_back(group.table);
        VYK_TRY(apply_group(db, std::move(group)));
    }
    VYK_TRY(flush_if_due(db));
    for (const std::string& target : targets) {
        apply_columnar_policy(db, target);
        update_dependent_views(*db.materialized_views, target);
    }
    return {};
}

}  // namespace vyk
