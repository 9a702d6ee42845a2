#include "engine/storage_tables.hpp"

#include <algorithm>

#include "engine/database.hpp"

namespace vyk {

namespace {

Status append_new_names(std::vector<std::string>& names, const WosBackend& store) {
    VYK_ASSIGN(std::vector<std::string> more, wos_table_names(store));
    for (std::string& name : more) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> list_storage_tables(const Database& db) {
    std::vector<std::string> names = version_store_table_names(db.version_store);
    VYK_TRY(append_new_names(names, db.primary_wos));
    if (db.secondary_wos) VYK_TRY(append_new_names(names, *db.secondary_wos));
    return names;
}

}  // namespace vyk
