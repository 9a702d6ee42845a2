#include "engine/storage_tables.hpp"

#include <unordered_set>

#include "engine/database.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"

namespace vyk {

Result<std::vector<std::string>> list_storage_tables(const Database& db) {
    std::vector<std::string> names = version_store_table_names(db.version_store);
    std::unordered_set<std::string> seen(names.begin(), names.end());
    const auto append_new = [&](const WosBackend& store) -> Status {
        VYK_ASSIGN(std::vector<std::string> stored, wos_table_names(store));
        for (std::string& name : stored) {
            if (seen.insert(name).second) names.push_back(std::move(name));
        }
        return {};
    };
    VYK_TRY(append_new(db.primary_wos));
    if (db.secondary_wos) VYK_TRY(append_new(*db.secondary_wos));
    return names;
}

}  // namespace vyk
