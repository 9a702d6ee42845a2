/*
 * Routes versioned writes and snapshot reads of a key to the storage table that holds it, and
 * passes commit-timestamp and collection calls on to the transaction manager and the version
 * store. A versioned insert resolves its target table, holds the key's write order, logs the
 * version and only then stores it, so a failed log append leaves memory unchanged. Storing a
 * version is always followed by the target table's columnar policy. Reads and collection go to the
 * version store together with the store that select_wos_for_table picks for the storage table.
 */
#include "engine/versions.hpp"

#include <string>
#include <vector>

#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/routing.hpp"
#include "engine/storage_tables.hpp"
#include "engine/write_log.hpp"
#include "transaction/mvcc/gc.hpp"

namespace vyk {

Status write_version(Database& db, std::string_view storage_table, std::string_view key,
                     std::optional<std::string_view> value, uint64_t commit_ts) {
    // The policy runs only after the version is stored; a failed store returns before it and
    // leaves the policy unrun.
    VYK_TRY(store_version(db.version_store, storage_table, key, value, commit_ts));
    apply_columnar_policy(db, storage_table);
    return {};
}

Status insert_versioned(Database& db, std::string_view table, std::string_view key,
                        std::optional<std::string_view> value, uint64_t commit_ts) {
    const std::string target = storage_table_for_write(db, table, key);
    // The hold lives until the function returns, so the key's order covers both the log append and
    // the store that follows it.
    auto ordered = order_key(db, target, key);
    VYK_TRY(log_version(db, target, key, value, commit_ts));
    return write_version(db, target, key, value, commit_ts);
}

Result<VersionRead> get_snapshot(const Database& db, std::string_view table, std::string_view key,
                                 uint64_t read_ts) {
    const std::string target = storage_table_for_key(db, table, key);
    return read_snapshot_version(db.version_store, db.select_wos_for_table(target), target, key, read_ts);
}

Result<VersionRead> read_exact_version(const Database& db, std::string_view storage_table,
                                       std::string_view key, uint64_t ts) {
    return read_exact_version(db.version_store, db.select_wos_for_table(storage_table), storage_table, key, ts);
}

uint64_t allocate_commit_ts(Database& db) { return db.tx_manager->allocate_commit_ts().value_or(0); }

uint64_t current_timestamp(const Database& db) { return db.tx_manager->current_timestamp(); }

Result<uint64_t> gc_versions(Database& db) {
    // Taken once before the tables are listed, so every table in this run is collected against the
    // same watermark.
    const uint64_t watermark = gc_watermark(*db.tx_manager);
    VYK_ASSIGN(std::vector<std::string> tables, list_storage_tables(db));
    uint64_t removed = 0;
    for (const std::string& table : tables) {
        // The first table that fails ends the run with its error; what earlier tables already
        // collected is not reported in that case.
        VYK_ASSIGN(uint64_t collected, collect_table_versions(db.version_store, db.select_wos_for_table(table), table, watermark));
        removed += collected;
    }
    return removed;
}

}  // namespace vyk
