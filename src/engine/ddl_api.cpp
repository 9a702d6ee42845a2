/*
 * Thin wrappers that answer table, index and encryption questions. Each reads the schema map, the
 * index registry or the encryption setting under that member's own lock, or forwards index changes
 * to the registry.
 */
#include "engine/ddl_api.hpp"

#include "engine/database.hpp"

namespace vyk {

std::vector<std::string> list_tables(const Database& db) {
    return db.table_schemas->read([](const TextMap<columnar::SchemaRef>& schemas) {
        std::vector<std::string> names;
        // One slot per schema; the names follow the unordered map's iteration order.
        names.reserve(schemas.size());
        for (const auto& [name, schema] : schemas) names.push_back(name);
        return names;
    });
}

bool table_exists(const Database& db, std::string_view table) {
    // The map is keyed by std::string, so the view is copied for an exact, case-sensitive lookup.
    return db.table_schemas->read(
        [&](const TextMap<columnar::SchemaRef>& schemas) { return schemas.contains(std::string(table)); });
}

Status create_index(Database& db, std::string_view table, std::string_view column) {
    return register_index(*db.index_registry, table, column);
}

Status drop_index(Database& db, std::string_view table, std::string_view column) {
    return unregister_index(*db.index_registry, table, column);
}

bool index_exists(const Database& db, std::string_view table, std::string_view column) {
    return has_index(*db.index_registry, table, column);
}

bool is_encrypted(const Database& db) {
    // Any non-null configuration counts, whatever it holds.
    return db.encryption.read([](const std::shared_ptr<const EncryptionConfig>& config) { return config != nullptr; });
}

}  // namespace vyk
