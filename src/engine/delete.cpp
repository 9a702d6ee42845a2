#include "engine/delete.hpp"

#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/routing.hpp"
#include "engine/write_log.hpp"
#include "engine/versions.hpp"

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

}  // namespace

Result<bool> delete_key(Database& db, std::string_view table, std::string_view key) {
    const std::string target = storage_table_for_write(db, table, key);
    auto ordered = order_key(db, target, key);
    // Taken before anything is written, so that a delete refused for want
    // of a timestamp leaves nothing behind.
    const std::optional<uint64_t> commit_ts = db.tx_manager->allocate_commit_ts();
    if (!commit_ts)
        return fail(err::TransactionAborted{"commit timestamps are exhausted: the counter holds the largest value"});
    VYK_TRY(log_delete(db, target, key));
    unindex_key(db, target, key);
    bool in_tier = false;
    bool in_store = false;
    {
        auto no_flush = hold_off_flushes(db.version_store);
        VYK_ASSIGN(in_tier, version_store_delete(db.version_store, target, key));
        VYK_ASSIGN(in_store, wos_delete(db.select_wos_for_table(target), target, key));
    }
    // The deleted version is logged too, so snapshot reads after a reopen
    // still see the key deleted at this timestamp.
    VYK_TRY(log_version(db, target, key, std::nullopt, *commit_ts));
    VYK_TRY(write_version(db, target, key, std::nullopt, *commit_ts));
    update_dependent_views(*db.materialized_views, target);
    db.metrics->increment(Counter::delete_count);
    return in_tier || in_store;
}

}  // namespace vyk
