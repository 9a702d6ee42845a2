/*
 * Finds the native store that backs the catalogue and writes single catalogue records through it
 * durably.
 */
#include "engine/catalogue_records.hpp"

#include "engine/database.hpp"

namespace vyk {

NativeWosBackend* catalogue_store(const Database& db) {
    const WosBackend& store = db.secondary_wos ? *db.secondary_wos : db.primary_wos;
    // Only a native backend held in the store's variant qualifies; any other kind yields null.
    const auto* native = std::get_if<std::shared_ptr<NativeWosBackend>>(&store.store);
    return native ? native->get() : nullptr;
}

Status put_catalogue_record(const Database& db, std::string_view table, std::string_view key, SharedBytes value) {
    NativeWosBackend* store = catalogue_store(db);
    if (!store) return {};
    return store->with_table(table, TableUse::Write, [&](TableStore& records) { return records.put_durably(key, std::move(value)); });
}

}  // namespace vyk
