#include "engine/batch_apply.hpp"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/columnar_policy.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/write_log.hpp"
#include "storage/partition.hpp"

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

// Reorders the rows into `runs` contiguous runs by a hash of their key,
// keeping their order within a run; answers where each run begins (runs + 1
// offsets).
std::vector<size_t> split_into_runs_by_key(KvPairs& rows, size_t runs) {
    std::vector<uint32_t> run_of(rows.size());
    std::vector<size_t> begin(runs + 1, 0);
    const std::hash<std::string_view> hash;
    for (size_t i = 0; i < rows.size(); ++i) {
        run_of[i] = static_cast<uint32_t>(hash(rows[i].key) % runs);
        ++begin[run_of[i] + 1];
    }
    for (size_t r = 0; r < runs; ++r) begin[r + 1] += begin[r];
    KvPairs ordered(rows.size());
    std::vector<size_t> next(begin.begin(), begin.end() - 1);
    for (size_t i = 0; i < rows.size(); ++i) ordered[next[run_of[i]]++] = std::move(rows[i]);
    rows = std::move(ordered);
    return begin;
}

void apply_in_parallel(VersionStore& tier, std::string_view table, KvPairs rows, ThreadPool& pool) {
    // A few runs per thread, so that a slow run does not leave threads idle.
    const size_t runs = pool.thread_count() * 4;
    const std::vector<size_t> begin = split_into_runs_by_key(rows, runs);
    auto& skiplist = *std::get<std::shared_ptr<SkipListStore>>(tier.tier);
    pool.parallel_for(runs, [&](size_t run) {
        skiplist_store_insert_rows(skiplist, table, std::span(rows).subspan(begin[run], begin[run + 1] - begin[run]));
    });
}

Status apply_group(Database& db, TableGroup group) {
    VYK_TRY(log_batch(db, group.table, group.rows));
    const ParallelEngine* engine = db.parallel_engine.get();
    const bool parallel = engine != nullptr && group.rows.size() >= engine->config.parallel_min_rows &&
                          engine->pool->thread_count() >= 2;
    if (!parallel) return apply_batch(db.version_store, group.table, std::move(group.rows));
    apply_in_parallel(db.version_store, group.table, std::move(group.rows), *engine->pool);
    return {};
}

}  // namespace

Status apply_batch(VersionStore& tier, std::string_view table, KvPairs rows) {
    std::visit([&](const std::shared_ptr<SkipListStore>& skiplist) { skiplist_store_insert_rows(*skiplist, table, rows); },
               tier.tier);
    return {};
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
