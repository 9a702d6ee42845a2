#include "engine/flush.hpp"

#include <span>
#include <string_view>

#include "engine/database.hpp"
#include "storage/tier_flush.hpp"

namespace vyk {

Status flush_table(Database& db) {
    return flush_write_tier(db.version_store, [&](std::string_view table, std::span<const SharedEntry> entries) {
        return wos_insert_all(db.select_wos_for_table(table), table, entries);
    });
}

}  // namespace vyk
