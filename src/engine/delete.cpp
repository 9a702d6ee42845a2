#include "engine/delete.hpp"

#include <algorithm>
#include <vector>

#include "catalog/loaders.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/routing.hpp"
#include "engine/write_log.hpp"
#include "engine/versions.hpp"
#include "transaction/mvcc/versions.hpp"

namespace vyk {

namespace {

// Takes the key's row ids out of the table's index on "key". With the
// background worker, the removal is queued behind the index updates of
// earlier inserts, which the worker may not have applied yet. An index that
// is missing, or dropped meanwhile, has nothing to remove.
void unindex_key(Database& db, std::string_view table, std::string_view key) {
    constexpr std::string_view kKeyColumn = "key";
    if (!has_index(*db.index_registry, table, kKeyColumn)) return;
    if (db.index_tx) {
        // A worker that is gone loses the removal; the delete goes on.
        db.index_tx->send(RemoveIndexKey{std::string(table), std::string(kKeyColumn), std::string(key)});
    } else {
        index_remove_key(*db.index_registry, table, kKeyColumn, key);
    }
}

// The keys of a delete_keys call that hold their orders together: few enough
// that the writers they wait for, or keep waiting, are not held up long.
constexpr size_t kDeleteChunk = 1024;

// Logs the Delete record and the deleted version of every key in one write,
// then applies them all, as replay will. Each key is applied also when
// another fails (the log holds them all); the first failure is answered. A
// key leaves the store first: one whose stored copy cannot be deleted (its
// table store does not open or read) keeps its value in the write tier too,
// so that a failed delete never uncovers an older value that a flush had
// stored under the newer one.
Result<uint64_t> delete_chunk(Database& db, std::string_view table, std::span<const std::string> keys, bool indexed) {
    KvPairs ordered_keys;
    ordered_keys.reserve(keys.size());
    for (const std::string& key : keys) ordered_keys.push_back({key, {}});
    auto ordered = order_rows(db, table, ordered_keys);
    std::vector<uint64_t> commit_ts(keys.size());
    for (uint64_t& ts : commit_ts) {
        const std::optional<uint64_t> allocated = db.tx_manager->allocate_commit_ts();
        if (!allocated)
            return fail(err::TransactionAborted{"commit timestamps are exhausted: the counter holds the largest value"});
        ts = *allocated;
    }
    VYK_TRY(log_deletes(db, table, keys, commit_ts));
    Status outcome;
    if (indexed) {
        for (const std::string& key : keys) unindex_key(db, table, key);
    }
    uint64_t found = 0;
    const auto keep_first_failure = [&](Status status) {
        if (outcome && !status) outcome = std::move(status);
    };
    std::vector<bool> deleted(keys.size(), false);
    {
        auto no_flush = hold_off_flushes(db.version_store);
        for (size_t i = 0; i < keys.size(); ++i) {
            Result<bool> in_store = wos_delete(db.select_wos_for_table(table), table, keys[i]);
            if (!in_store) {
                keep_first_failure(fail(std::move(in_store).error()));
                continue;
            }
            Result<bool> in_tier = version_store_delete(db.version_store, table, keys[i]);
            if (!in_tier) {
                keep_first_failure(fail(std::move(in_tier).error()));
                continue;
            }
            if (*in_tier || *in_store) ++found;
            deleted[i] = true;
        }
    }
    // A catalogue table holds records alone: no deleted versions.
    if (!is_catalogue_table(table)) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (deleted[i])
                keep_first_failure(store_version(db.version_store, table, keys[i], std::nullopt, commit_ts[i]));
        }
    }
    VYK_TRY(std::move(outcome));
    return found;
}

}  // namespace

Result<uint64_t> delete_keys(Database& db, std::string_view storage_table, std::span<const std::string> keys) {
    const bool indexed = has_index(*db.index_registry, storage_table, "key");
    Result<uint64_t> found = uint64_t{0};
    for (size_t start = 0; start < keys.size(); start += kDeleteChunk) {
        const size_t count = std::min(kDeleteChunk, keys.size() - start);
        Result<uint64_t> chunk = delete_chunk(db, storage_table, keys.subspan(start, count), indexed);
        if (!chunk) {
            found = std::move(chunk);
            break;
        }
        *found += *chunk;
        db.metrics->increment(Counter::delete_count, count);
    }
    // Also after a failure: the keys before it are deleted.
    if (!keys.empty()) {
        apply_columnar_policy(db, storage_table);
        update_dependent_views(*db.materialized_views, storage_table);
    }
    return found;
}

Result<bool> delete_key(Database& db, std::string_view table, std::string_view key) {
    const std::string target = storage_table_for_write(db, table, key);
    auto ordered = order_key(db, target, key);
    // Taken before anything is written, so that a delete refused for want
    // of a timestamp leaves nothing behind.
    const std::optional<uint64_t> commit_ts = db.tx_manager->allocate_commit_ts();
    if (!commit_ts)
        return fail(err::TransactionAborted{"commit timestamps are exhausted: the counter holds the largest value"});
    // The Delete record and the deleted version's record go to the log in
    // one write, so that snapshot reads after a reopen still see the key
    // deleted at this timestamp, and a failed append leaves nothing done.
    const std::string logged_key(key);
    VYK_TRY(log_deletes(db, target, {&logged_key, 1}, {&*commit_ts, 1}));
    unindex_key(db, target, key);
    bool in_tier = false;
    bool in_store = false;
    {
        // The store first, as in delete_chunk: a failed delete leaves the
        // write tier's newer value over the stored one.
        auto no_flush = hold_off_flushes(db.version_store);
        VYK_ASSIGN(in_store, wos_delete(db.select_wos_for_table(target), target, key));
        VYK_ASSIGN(in_tier, version_store_delete(db.version_store, target, key));
    }
    if (!is_catalogue_table(target)) VYK_TRY(write_version(db, target, key, std::nullopt, *commit_ts));
    update_dependent_views(*db.materialized_views, target);
    db.metrics->increment(Counter::delete_count);
    return in_tier || in_store;
}

}  // namespace vyk
