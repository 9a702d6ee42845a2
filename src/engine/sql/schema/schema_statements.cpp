#include "engine/sql/schema/schema_statements.hpp"

#include "common/overloaded.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "engine/sql/schema/catalog_writers.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "storage/stored_rows.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

using TableSchemaMap = TextMap<SchemaRef>;

enum class TypeContext { CreateTable, AddColumn };

DataType column_type(std::string_view text, TypeContext context) {
    const std::string type = to_upper(text);
    if (type == "INT" || type == "INTEGER") return TypeId::Int64;
    if (type == "FLOAT" || type == "DOUBLE") return TypeId::Float64;
    if (type == "REAL") return context == TypeContext::AddColumn ? TypeId::Float64 : TypeId::Utf8;
    if (type == "BOOL" || type == "BOOLEAN") return TypeId::Boolean;
    return TypeId::Utf8;
}

// The cached rows of the table's storage tables were decoded under its old
// schema; the next query reloads them.
void schema_changed(Database& db, const std::string& table) {
    for (const std::string& storage_table : storage_table_names(db, table)) db.columnar_cache->note_write(storage_table);
}

// A new table's storage tables are loaded at once (mostly empty, so the load
// is cheap), so that its first INSERTs append to current entries and its
// first query needs no load. A load that fails leaves the query to load.
void load_new_table(Database& db, const std::string& table) {
    for (const std::string& storage_table : storage_table_names(db, table)) (void)refresh_table_cache(db, storage_table);
}

// The stores of a new table's storage tables must hold their names before
// the table exists: a table is refused when its storage tables would share
// files with another table's (native_wos/backend.hpp). Another SQL table's
// storage tables may not have claimed their files yet (empty files of a
// name that is its own stem record nothing), so a name whose file stem is
// that of another SQL table is refused outright on a file-based database.
// The others are looked at before any is claimed, so that a refusal claims
// nothing.
Status check_storage_tables(Database& db, const std::string& table) {
    if (db.secondary_wos) {
        const std::string stem = table_file_stem(table);
        const std::optional<std::string> twin = db.table_schemas->read([&](const TableSchemaMap& schemas) {
            for (const auto& [name, schema] : schemas)
                if (name != table && table_file_stem(name) == stem) return std::optional<std::string>(name);
            return std::optional<std::string>();
        });
        if (twin) return fail(err::Storage{"Table '" + table + "' cannot use the files of table '" + *twin + "'"});
    }
    const std::vector<std::string> storage_tables = storage_table_names(db, table);
    for (const TableUse use : {TableUse::Read, TableUse::Write}) {
        for (const std::string& storage_table : storage_tables)
            VYK_TRY(wos_open_table(db.select_wos_for_table(storage_table), storage_table, use));
    }
    return {};
}

// Deletes every row of the storage tables and drops their cache entries,
// so that a table created later under the name starts empty.
Status remove_stored_rows(Database& db, const std::vector<std::string>& storage_tables) {
    for (const std::string& storage_table : storage_tables) {
        std::vector<std::string> keys;
        VYK_TRY(visit_live_rows(db, storage_table,
                                [&](std::string_view key, std::string_view) { keys.push_back(std::string(key)); }));
        VYK_TRY(delete_keys(db, storage_table, keys));
        db.columnar_cache->invalidate(storage_table);
    }
    return {};
}

// On a file-based database, removes the storage tables' files once their
// rows are deleted: the flush takes every deletion marker and deleted
// version out of the write tier into the stores, which then remove each
// table's files when they hide every row (storage/wos_backend.hpp).
Status remove_storage_files(Database& db, const std::vector<std::string>& storage_tables) {
    if (!db.secondary_wos) return {};
    VYK_TRY(flush_table(db));
    for (const std::string& storage_table : storage_tables)
        VYK_TRY(wos_drop_table(db.select_wos_for_table(storage_table), storage_table));
    return {};
}

Status column_not_found(const std::string& column, const std::string& table) {
    return fail(err::Schema{"Column '" + column + "' not found in table '" + table + "'"});
}

Status column_exists(const std::string& column, const std::string& table) {
    return fail(err::Schema{"Column '" + column + "' already exists in table '" + table + "'"});
}

// The table's schema after `operation`, its metadata and column ids kept
// (stored_rows.hpp). Names are resolved as statements resolve them
// (find_column). ADD COLUMN IF NOT EXISTS of a column the table has, and
// DROP COLUMN IF EXISTS of one it lacks, answer the schema unchanged.
Result<SchemaRef> altered_schema(const SchemaRef& schema, const AlterOperation& operation, const std::string& table) {
    std::vector<FieldRef> fields = schema->fields();
    std::vector<uint64_t> ids = column_ids(*schema);
    uint64_t next = next_column_id(*schema);
    // Whether the table numbers its columns: every table made by CREATE
    // TABLE does, even once its every column is dropped (an empty list).
    const bool numbered =
        schema->metadata().contains(std::string(kColumnIdsKey)) && ids.size() == schema->num_fields();
    VYK_TRY(std::visit(
        Overloaded{
            [&](const AlterOperation::AddColumn& add) -> Status {
                if (find_column(*schema, add.column)) {
                    if (add.if_not_exists) return {};
                    return column_exists(add.column, table);
                }
                fields.push_back(make_field(add.column, column_type(add.type, TypeContext::AddColumn)));
                if (numbered) ids.push_back(next++);
                return {};
            },
            [&](const AlterOperation::DropColumn& drop) -> Status {
                const std::optional<size_t> field = find_column(*schema, drop.column);
                if (!field) return drop.if_exists ? Status{} : column_not_found(drop.column, table);
                fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(*field));
                if (numbered) ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(*field));
                return {};
            },
            [&](const AlterOperation::RenameColumn& rename) -> Status {
                const std::optional<size_t> field = find_column(*schema, rename.old_name);
                if (!field) return column_not_found(rename.old_name, table);
                const std::optional<size_t> taken = find_column(*schema, rename.new_name);
                if (taken && *taken != *field) return column_exists(rename.new_name, table);
                const FieldRef& old = fields[*field];
                fields[*field] = make_field(rename.new_name, old->type(), old->nullable(), old->metadata());
                return {};
            },
        },
        operation.node));
    Metadata metadata = schema->metadata();
    if (numbered) metadata = with_column_ids(std::move(metadata), ids, next);
    return make_schema(std::move(fields), std::move(metadata));
}

}  // namespace

Result<Batches> execute_create_table(Database& db, const CreateTable& statement) {
    if (is_storage_table_name(statement.table_name)) {
        return fail(err::Schema{"Table name '" + statement.table_name +
                                "' ends like a storage table's (__shard_N or __p_part_N)"});
    }
    std::vector<FieldRef> fields;
    std::vector<uint64_t> ids;
    for (const ColumnDefinition& column : statement.columns) {
        fields.push_back(make_field(column.name, column_type(column.type, TypeContext::CreateTable)));
        ids.push_back(ids.size() + 1);
    }
    Metadata metadata;
    if (statement.policy) metadata.emplace(std::string(kTablePolicyKey), policy_to_json(*statement.policy));
    if (!ids.empty()) metadata = with_column_ids(std::move(metadata), ids, ids.size() + 1);
    const SchemaRef schema = make_schema(std::move(fields), std::move(metadata));
    VYK_TRY(check_storage_tables(db, statement.table_name));
    const bool created = db.table_schemas->write([&](TableSchemaMap& schemas) {
        if (schemas.contains(statement.table_name)) return false;
        schema_map_insert(schemas, statement.table_name, schema);
        return true;
    });
    if (!created) {
        if (statement.if_not_exists) return rows_affected_result();
        return fail(err::Schema{"Table '" + statement.table_name + "' already exists"});
    }
    schema_changed(db, statement.table_name);
    load_new_table(db, statement.table_name);
    VYK_TRY(persist_schema(db, statement.table_name, *schema));
    return rows_affected_result();
}

Result<Batches> execute_drop_table(Database& db, const DropTable& statement) {
    const bool dropped = db.table_schemas->write([&](TableSchemaMap& schemas) { return schemas.erase(statement.name) > 0; });
    if (!dropped) {
        if (statement.if_exists) return rows_affected_result();
        return fail(err::TableNotFound{statement.name});
    }
    const std::vector<std::string> storage_tables = storage_table_names(db, statement.name);
    VYK_TRY(remove_stored_rows(db, storage_tables));
    VYK_TRY(remove_schema_record(db, statement.name));
    VYK_TRY(remove_storage_files(db, storage_tables));
    return rows_affected_result();
}

Result<Batches> execute_alter_table(Database& db, const AlterTable& statement) {
    VYK_ASSIGN(SchemaRef schema, db.table_schemas->write([&](TableSchemaMap& schemas) -> Result<SchemaRef> {
        auto it = schemas.find(statement.table_name);
        if (it == schemas.end()) return fail(err::Schema{"Table '" + statement.table_name + "' not found"});
        VYK_ASSIGN(it->second, altered_schema(it->second, statement.operation, statement.table_name));
        return it->second;
    }));
    schema_changed(db, statement.table_name);
    VYK_TRY(persist_schema(db, statement.table_name, *schema));
    return rows_affected_result();
}

Result<Batches> execute_create_index(Database& db, const CreateIndex& statement) {
    const bool table_exists = db.table_schemas->read(
        [&](const TableSchemaMap& schemas) { return schemas.contains(statement.table_name); });
    if (!table_exists) return fail(err::Schema{"Table '" + statement.table_name + "' does not exist"});
    if (statement.columns.empty()) return fail(err::Schema{"CREATE INDEX requires at least one column"});
    const std::string& column = statement.columns.front();
    if (has_index(*db.index_registry, statement.table_name, column)) {
        if (statement.if_not_exists) return rows_affected_result();
        return fail(err::IndexAlreadyExists{statement.table_name, column});
    }
    VYK_TRY(register_index(*db.index_registry, statement.table_name, column));
    db.index_definitions.write([&](TextMap<IndexDefinition>& definitions) {
        index_map_insert(definitions, statement.index_name, {statement.table_name, column});
    });
    VYK_TRY(persist_index(db, statement.index_name, statement.table_name, column));
    return rows_affected_result();
}

Result<Batches> execute_drop_index(Database& db, const DropIndex& statement) {
    // An unqualified index name finds its table in the stored definition.
    IndexDefinition target{statement.table_name, statement.index_name};
    db.index_definitions.read([&](const TextMap<IndexDefinition>& definitions) {
        auto it = definitions.find(statement.index_name);
        if (it == definitions.end()) return;
        target.column = it->second.column;
        if (target.table.empty()) target.table = it->second.table;
    });
    if (!has_index(*db.index_registry, target.table, target.column)) {
        if (statement.if_exists) return rows_affected_result();
        return fail(err::IndexNotFound{target.table, target.column});
    }
    VYK_TRY(unregister_index(*db.index_registry, target.table, target.column));
    db.index_definitions.write(
        [&](TextMap<IndexDefinition>& definitions) { definitions.erase(statement.index_name); });
    VYK_TRY(remove_index_record(db, statement.index_name));
    return rows_affected_result();
}

}  // namespace vyk::sql
