#include "engine/flush.hpp"

#include <span>
#include <string_view>

#include "engine/database.hpp"
#include "storage/tier_flush.hpp"

namespace vyk {

Status flush_table(Database& db) {
    VYK_TRY(flush_write_tier(db.version_store, [&](std::string_view table, std::span<const SharedEntry> entries) {
        return wos_insert_all(db.select_wos_for_table(table), table, entries);
    }));
    VYK_TRY(wos_flush(db.primary_wos));
    if (db.secondary_wos) VYK_TRY(wos_flush(*db.secondary_wos));
    return {};
}

}  // namespace vyk
