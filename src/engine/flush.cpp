#include "engine/flush.hpp"

#include <span>
#include <string_view>

#include "engine/database.hpp"
#include "engine/write_log.hpp"
#include "storage/tier_flush.hpp"

namespace vyk {

Status flush_table(Database& db) {
    // No logged write may sit between its append and its apply while the
    // log is cut back to a checkpoint.
    auto ordered = order_all_writes(db);
    VYK_TRY(flush_write_tier(db.version_store, [&](std::string_view table, std::span<const SharedEntry> entries) {
        return wos_insert_all(db.select_wos_for_table(table), table, entries);
    }));
    VYK_TRY(wos_flush(db.primary_wos));
    if (db.secondary_wos) VYK_TRY(wos_flush(*db.secondary_wos));
    return checkpoint_log(db);
}

}  // namespace vyk
