/*
 * Keeps a catalogue record for each dropped table, listing its storage tables, and finishes drops
 * by emptying those tables. A drop is recorded, its storage tables are emptied key by key, and
 * then the record is forgotten. finish_dropped_tables completes each recorded drop unless a table
 * of that name has a schema again, and then drops its record either way.
 */
#include "engine/dropped_tables.hpp"

#include "catalog/loaders.hpp"
#include "catalog/records.hpp"
#include "engine/catalogue_records.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"

namespace vyk {

Status record_dropped_table(Database& db, const std::string& table, const std::vector<std::string>& storage_tables) {
    return put_catalogue_record(db, kDroppedTablesTable, table,
                                make_shared_bytes(to_json(DroppedTable{table, storage_tables})));
}

Status forget_dropped_table(Database& db, const std::string& table) {
    return put_catalogue_record(db, kDroppedTablesTable, table, nullptr);
}

Status delete_stored_rows(Database& db, std::span<const std::string> storage_tables) {
    for (const std::string& storage_table : storage_tables) {
        std::vector<std::string> keys;
        // All live keys are collected first and deleted afterwards, so rows are not deleted while
        // the visit is running.
        VYK_TRY(visit_live_rows(db, storage_table,
                                [&](std::string_view key, std::string_view) { keys.push_back(std::string(key)); }));
        VYK_TRY(delete_keys(db, storage_table, keys));
        // The cached columnar form is invalidated only after the rows are deleted.
        db.columnar_cache->invalidate(storage_table);
    }
    return {};
}

Status remove_storage_tables(Database& db, std::span<const std::string> storage_tables) {
    VYK_TRY(delete_stored_rows(db, storage_tables));
    // Only with a secondary store are the tables flushed and dropped there; otherwise emptying
    // them is the whole removal.
    if (!db.secondary_wos) return {};
    return flush_and_drop_tables(db, storage_tables);
}

Result<bool> is_dropped_table(const Database& db, const std::string& table) {
    NativeWosBackend* store = catalogue_store(db);
    // No catalogue store, or no files yet for the dropped-tables table, means nothing was
    // recorded, so the answer is false.
    if (!store || !store->has_table_files(kDroppedTablesTable)) return false;
    VYK_ASSIGN(const SharedBytes record, native_wos_get(*store, kDroppedTablesTable, table));
    return record != nullptr;
}

Status finish_dropped_tables(Database& db, std::span<const DroppedTable> drops) {
    Status outcome;
    for (const DroppedTable& dropped : drops) {
        const bool recreated = db.table_schemas->read(
            [&](const TextMap<columnar::SchemaRef>& schemas) { return schemas.contains(dropped.table_name); });
        // A recreated table keeps its storage and only loses its drop record.
        Status finished = recreated ? Status{} : remove_storage_tables(db, dropped.storage_tables);
        // The record is forgotten only after removal succeeds, so a failed removal leaves it in
        // place.
        if (finished) finished = forget_dropped_table(db, dropped.table_name);
        // Every drop is attempted; the first failure is the one returned.
        if (outcome && !finished) outcome = std::move(finished);
    }
    return outcome;
}

}  // namespace vyk
