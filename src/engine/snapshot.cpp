#include "engine/snapshot.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "catalog/schema_conversion.hpp"
#include "columnar/data_type.hpp"
#include "engine/constructors.hpp"
#include "engine/database.hpp"
#include "storage/backup/snapshot_format.hpp"
#include "util/atomic_file.hpp"
#include "util/file_contents.hpp"
#include "util/utf8.hpp"

namespace vyk {

namespace {

// Tables of the catalogue; their entries never go into a snapshot.
constexpr std::string_view kReservedPrefix = "__meta__";

// Each member is read under its own lock in turn, so the parts of a
// snapshot may come from different moments while writers run.
Status collect_snapshot(const Database& db, DatabaseSnapshot& snapshot) {
    db.table_schemas->read([&](const TextMap<columnar::SchemaRef>& schemas) {
        for (const auto& [name, schema] : schemas) snapshot.schemas.emplace(name, schema_to_metadata(*schema));
    });
    db.index_definitions.read([&](const TextMap<IndexDefinition>& definitions) {
        for (const auto& [name, definition] : definitions)
            snapshot.indexes.emplace(name, std::pair(definition.table, definition.column));
    });
    for (const std::string& table : db.row_counters->keys()) {
        if (table.starts_with(kReservedPrefix)) continue;
        TableData data;
        VYK_TRY(wos_visit_from(db.primary_wos, table, "", [&](std::string_view key, const StoredValue& value) {
            data.entries.emplace_back(key, value.bytes);
            return true;
        }));
        snapshot.tables.insert_or_assign(table, std::move(data));
    }
    db.row_counters->for_each(
        [&](const std::string& table, uint64_t count) { snapshot.row_counters.insert_or_assign(table, count); });
    return {};
}

// Converts every schema record and files the result under its map key in
// both schema maps; the record's own table name is ignored.
Status restore_schemas(Database& db, std::map<std::string, SchemaMetadata>& records) {
    return db.table_schemas->write([&](TextMap<columnar::SchemaRef>& tables) -> Status {
        return db.shadow_schemas->write([&](TextMap<columnar::SchemaRef>& shadows) -> Status {
            for (auto& [name, record] : records) {
                auto schema = metadata_to_schema(std::move(record));
                if (!schema) return fail(err::Schema{"Failed to restore schema: " + schema.error().display()});
                tables.insert_or_assign(name, *schema);
                shadows.insert_or_assign(name, *std::move(schema));
            }
            return {};
        });
    });
}

void restore_indexes(Database& db, std::map<std::string, std::pair<std::string, std::string>>& indexes) {
    TextMap<IndexDefinition> definitions;
    for (auto& [name, target] : indexes)
        definitions.emplace(name, IndexDefinition{std::move(target.first), std::move(target.second)});
    db.index_definitions.write([&](TextMap<IndexDefinition>& current) { current = std::move(definitions); });
}

Status restore_entries(Database& db, const std::map<std::string, TableData>& tables) {
    for (const auto& [table, data] : tables) {
        const WosBackend& backend = db.select_wos_for_table(table);
        // Straight into the table's store: the write tier, the log, the
        // indexes and the counters are bypassed.
        for (const auto& [key, value] : data.entries) VYK_TRY(wos_insert(backend, table, key, value));
    }
    return {};
}

void restore_row_counters(Database& db, const std::map<std::string, uint64_t>& counters) {
    for (const auto& [table, count] : counters) db.row_counters->insert(table, count);
}

Status restore_snapshot(Database& db, DatabaseSnapshot& snapshot) {
    if (snapshot.version != DatabaseSnapshot::kVersion)
        return fail(err::InvalidOperation{"Unsupported snapshot version: " + std::to_string(snapshot.version),
                                          "Expected version " + std::to_string(DatabaseSnapshot::kVersion)});
    VYK_TRY(restore_schemas(db, snapshot.schemas));
    restore_indexes(db, snapshot.indexes);
    VYK_TRY(restore_entries(db, snapshot.tables));
    restore_row_counters(db, snapshot.row_counters);
    return {};
}

}  // namespace

Status save_to_file(const Database& db, const std::string& path) {
    if (db.secondary_wos)
        return fail(err::InvalidOperation{"save_to_file only works for in-memory databases",
                                          "Use flush() for file-based databases"});
    DatabaseSnapshot snapshot;
    VYK_TRY(collect_snapshot(db, snapshot));
    return write_file_atomically(path, write_snapshot(snapshot));
}

Result<std::shared_ptr<Database>> load_from_file(const std::string& path) {
    VYK_ASSIGN(std::string text, read_file_contents(path));
    if (!is_valid_utf8(text)) return fail(err::Io{source::IoError::custom("stream did not contain valid UTF-8")});
    VYK_ASSIGN(DatabaseSnapshot snapshot, parse_snapshot(text));
    text = {};  // the parsed copy is all that is needed from here on
    // A failure from here on drops the new database whole, which stops its
    // threads; nothing outside it has changed.
    VYK_ASSIGN(std::shared_ptr<Database> db, open_in_memory());
    VYK_TRY(restore_snapshot(*db, snapshot));
    return db;
}

}  // namespace vyk
