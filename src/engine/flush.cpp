#include "engine/flush.hpp"

#include <span>
#include <string_view>

#include "engine/database.hpp"
#include "storage/tier_flush.hpp"
#include "storage/wos_backend.hpp"

namespace vyk {

namespace {

TableSink sink_into_stores(Database& db) {
    return [&db](std::string_view table, std::span<const SharedEntry> entries) {
        return wos_insert_all(db.select_wos_for_table(table), table, entries);
    };
}

Status flush_stores(Database& db) {
    VYK_TRY(wos_flush(db.primary_wos));
    if (db.secondary_wos) VYK_TRY(wos_flush(*db.secondary_wos));
    return {};
}

}  // namespace

Status flush_table(Database& db) {
    VYK_TRY(flush_write_tier(db.version_store, sink_into_stores(db)));
    return flush_stores(db);
}

Status flush_table_as_writer(Database& db) {
    VYK_ASSIGN(bool flushed, flush_write_tier_unless_running(db.version_store, sink_into_stores(db)));
    if (!flushed) return {};
    return flush_stores(db);
}

}  // namespace vyk
