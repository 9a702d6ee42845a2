/*
 * Splits one table's batch into groups by storage table, then logs and applies each group,
 * serially or on the parallel pool. The flush check and the per-target cache and view upkeep run
 * afterwards. The rows are moved through every step, so the caller's KvPairs is spent.
 */
#include "engine/batch_apply.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/columnar_policy.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/routing.hpp"
#include "engine/write_log.hpp"
#include "storage/tier_batch.hpp"

namespace vyk {

namespace {

struct TableGroup {
    std::string table;
    KvPairs rows;
};

// The rows grouped by the storage table each routes to (see the header).
std::vector<TableGroup> group_by_storage_table(Database& db, std::string_view table, KvPairs rows) {
    std::vector<TableGroup> groups;
    // An empty batch still yields one empty group under the given name, so the caller still runs
    // its per-target upkeep for that table.
    if (rows.empty() || !is_partitioned(db, table)) {
        // Moved in: a braced list would copy every row.
        groups.push_back({std::string(table), std::move(rows)});
        return groups;
    }
    std::unordered_map<std::string, size_t> group_of;
    for (KvPair& row : rows) {
        std::string target = storage_table_for_write(db, table, row.key);
        // try_emplace records the next group index only for a new target: keys routed to p1, p2,
        // p1 give group p1 with rows 1 and 3, and group p2 with row 2.
        auto [it, added] = group_of.try_emplace(target, groups.size());
        if (added) groups.push_back({std::move(target), {}});
        groups[it->second].rows.push_back(std::move(row));
    }
    return groups;
}

Status apply_group(Database& db, TableGroup group) {
    auto ordered = order_rows(db, group.table, group.rows);
    VYK_TRY(log_batch(db, group.table, group.rows));
    const ParallelEngine* engine = db.parallel_engine.get();
    const bool parallel = engine != nullptr && group.rows.size() >= engine->config.parallel_min_rows &&
                          engine->pool->thread_count() >= 2;
    if (!parallel) return apply_batch(db.version_store, group.table, std::move(group.rows));
    return apply_batch_in_parallel(db.version_store, group.table, std::move(group.rows), *engine->pool);
}

}  // namespace

Status insert_batch_apply(Database& db, std::string_view table, KvPairs rows) {
    std::vector<TableGroup> groups = group_by_storage_table(db, table, std::move(rows));
    std::vector<std::string> targets;
    targets.reserve(groups.size());
    for (TableGroup& group : groups) {
        // The name is copied before the group is moved into apply_group, because the upkeep loop
        // after the flush check still needs it.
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
