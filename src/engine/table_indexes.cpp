/*
 * Forgets index definitions of tables that a predicate marks gone, in three places: the in-memory
 * definitions, the index registry, and the catalogue's index records.
 * forget_indexes_of_missing_tables applies it with the predicate "no schema registered".
 */
#include "engine/table_indexes.hpp"

#include <unordered_set>

#include "catalog/loaders.hpp"
#include "engine/catalogue_records.hpp"
#include "engine/database.hpp"
#include "storage/native_wos/backend.hpp"

namespace vyk {

Status forget_indexes(Database& db, const std::function<bool(const std::string& table)>& gone) {
    // Erased entries are copied out so that the registry is changed after the write lock is
    // released.
    const auto forgotten = db.index_definitions.write([&](TextMap<IndexDefinition>& definitions) {
        std::vector<IndexDefinition> out;
        std::erase_if(definitions, [&](const auto& entry) {
            if (!gone(entry.second.table)) return false;
            out.push_back(entry.second);
            return true;
        });
        return out;
    });
    // Definitions loaded at open have no index registered.
    for (const IndexDefinition& index : forgotten) {
        (void)unregister_index(*db.index_registry, index.table, index.column);
    }
    NativeWosBackend* store = catalogue_store(db);
    // Without a catalogue store there are no records, and forgetting ends with memory.
    if (!store) return {};
    // The records are read again from the store, not taken from `forgotten`, so records whose
    // definitions were never loaded are found too.
    VYK_ASSIGN(const KvPairs rows, native_wos_scan_table(*store, kIndexesTable));
    std::vector<CatalogRow> records;
    for (const KvPair& row : rows) records.push_back({row.key, row.value});
    VYK_ASSIGN(const auto indexes, load_index_definitions(records));
    Status outcome;
    for (const auto& [name, index] : indexes) {
        if (!gone(index.table)) continue;
        Status removed = put_catalogue_record(db, kIndexesTable, name, nullptr);
        // Only the first failure is kept; later records are still tried.
        if (outcome && !removed) outcome = std::move(removed);
    }
    return outcome;
}

Status forget_indexes_of_missing_tables(Database& db) {
    // Copied first, so that no lock of the schemas is taken under that of
    // the definitions.
    const auto tables = db.table_schemas->read([](const TextMap<columnar::SchemaRef>& schemas) {
        std::unordered_set<std::string> names;
        for (const auto& [name, schema] : schemas) names.insert(name);
        return names;
    });
    // The predicate tests the copied names, so it takes no lock under the definitions' write lock.
    return forget_indexes(db, [&](const std::string& table) { return !tables.contains(table); });
}

}  // namespace vyk
