/*
 * Writes a batch of rows into one table of the write tier by dispatching on the variant the tier
 * holds. apply_batch hands the whole batch to the variant in one call. apply_batch_in_parallel
 * first removes repeated keys, then splits the rows into contiguous runs, at most one per pool
 * thread, and applies the runs concurrently.
 */
#include "storage/tier_batch.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/overloaded.hpp"
#include "storage/version_store.hpp"
#include "util/thread_pool.hpp"

namespace vyk {

namespace {

// Drops every row whose key appears again later in the batch, keeping the
// order of the others; answers how many it dropped.
size_t keep_last_row_of_each_key(KvPairs& rows) {
    std::unordered_set<std::string_view> later;
    later.reserve(rows.size());
    std::vector<bool> keep(rows.size());
    // Walking backwards, a key's first insert succeeds only at its last row; for keys a, b, a,
    // keep becomes false, true, true.
    for (size_t i = rows.size(); i-- > 0;) keep[i] = later.insert(rows[i].key).second;
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!keep[i]) continue;
        // kept never exceeds i, so moving a row forward never overwrites one not yet visited.
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
    }
    const size_t dropped = rows.size() - kept;
    rows.resize(kept);
    return dropped;
}

}  // namespace

Status apply_batch_in_parallel(VersionStore& tier, std::string_view table, KvPairs rows, ThreadPool& pool) {
    // Into the skip-list tier, a run shorter than this costs more to hand to
    // a worker than to apply.
    constexpr size_t kRowsPerRun = 4096;
    const bool skip_list = std::holds_alternative<std::shared_ptr<SkipListStore>>(tier.tier);
    // Small skip-list batches skip the dedup; the sequential path keeps the last value by applying
    // rows in order.
    if (skip_list && rows.size() < 2 * kRowsPerRun) return apply_batch(tier, table, std::move(rows));
    const size_t dropped = keep_last_row_of_each_key(rows);
    // Never more runs than rows, so no run is empty.
    const size_t runs = std::min(rows.size(), pool.thread_count());
    const auto run_bounds = [&](size_t run) {
        // Integer bounds cover every row once; 10 rows over 3 runs give [0,3), [3,6), [6,10).
        return std::pair{rows.size() * run / runs, rows.size() * (run + 1) / runs};
    };
    return std::visit(
        Overloaded{
            [&](const std::shared_ptr<SkipListStore>& skiplist) -> Status {
                // Replaced rows count as writes, as on the sequential path.
                skiplist->pending.add(dropped);
                pool.parallel_for(runs, [&](size_t run) {
                    const auto [first, last] = run_bounds(run);
                    skiplist_store_insert_rows(*skiplist, table, std::span(rows).subspan(first, last - first));
                });
                return {};
            },
            [&](const std::shared_ptr<BatchStore>& batches) -> Status {
                // One slot per row, so each worker writes only its own indices and needs no lock.
                std::vector<Status> outcomes(rows.size());
                pool.parallel_for(runs, [&](size_t run) {
                    const auto [first, last] = run_bounds(run);
                    for (size_t i = first; i < last; ++i) {
                        // Keys and values are moved out, so the rows cannot be read after this.
                        outcomes[i] = batches->put(table, std::move(rows[i].key), std::move(rows[i].value));
                    }
                });
                // Checked in row order, so the first failing row's status is answered.
                for (Status& outcome : outcomes) VYK_TRY(std::move(outcome));
                return {};
            }},
        tier.tier);
}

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

}  // namespace vyk
