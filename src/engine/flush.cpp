#include "engine/flush.hpp"

#include <span>
#include <string_view>

#include "engine/database.hpp"
#include "engine/write_log.hpp"
#include "storage/tier_flush.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "wal/wal_file.hpp"

namespace vyk {

namespace {

TableSink sink_into_stores(Database& db) {
    return [&db](std::string_view table, std::span<const SharedEntry> entries) {
        return wos_insert_all(db.select_wos_for_table(table), table, entries);
    };
}

Status write_stores(Database& db) {
    VYK_TRY(wos_flush(db.primary_wos));
    if (db.secondary_wos) VYK_TRY(wos_flush(*db.secondary_wos));
    return {};
}

Status flush_stores(Database& db) {
    VYK_TRY(write_stores(db));
    // The stores hold every logged write durably by now. A checkpoint that
    // cannot be written leaves the log whole and longer; its records are
    // applied again at the next open, which only rewrites what the stores
    // already hold, so long as the log comes back whole. Its frames were
    // never synced, and a power loss may bring back a prefix of them, whose
    // replay would put older values over the stores': the log is synced in
    // the checkpoint's place, and only a failure of that fails the flush.
    if (checkpoint_log(db) || !db.wal) return {};
    return wal_sync(*db.wal);
}

}  // namespace

// Both hold the order of all writes across the flush: no logged write may
// sit between its append and its apply while the log is cut back to a
// checkpoint.

Status flush_table(Database& db) {
    auto ordered = order_all_writes(db);
    VYK_TRY(flush_write_tier(db.version_store, sink_into_stores(db)));
    return flush_stores(db);
}

Status flush_table_as_writer(Database& db) {
    auto ordered = order_all_writes(db);
    // A database with a plain log has its writers queue here behind a
    // running flush, which may have taken this writer's entry already.
    if (!flush_due(db.version_store)) return {};
    VYK_ASSIGN(bool flushed, flush_write_tier_unless_running(db.version_store, sink_into_stores(db)));
    if (!flushed) return {};
    return flush_stores(db);
}

Status flush_and_drop_tables(Database& db, std::span<const std::string> tables) {
    auto ordered = order_all_writes(db);
    VYK_TRY(flush_write_tier(db.version_store, sink_into_stores(db)));
    VYK_TRY(write_stores(db));
    VYK_TRY(checkpoint_log(db, tables));
    for (const std::string& table : tables) VYK_TRY(wos_drop_table(db.select_wos_for_table(table), table));
    return {};
}

}  // namespace vyk
