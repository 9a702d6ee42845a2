#include "engine/sql/schema/schema_statements.hpp"

#include "common/overloaded.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/dropped_tables.hpp"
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

// The stores of a new table's storage tables must hold their names (two
// tables whose storage tables would share files are refused) before the
// table exists.
Status check_storage_tables(Database& db, const std::vector<std::string>& storage_tables) {
    for (const std::string& storage_table : storage_tables)
        VYK_TRY(wos_open_table(db.select_wos_for_table(storage_table), storage_table));
    return {};
}

// The schema registered under exactly `table`; null when there is none.
SchemaRef registered_schema(const Database& db, const std::string& table) {
    return db.table_schemas->read([&](const TableSchemaMap& schemas) -> SchemaRef {
        auto it = schemas.find(table);
        return it == schemas.end() ? nullptr : it->second;
    });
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
    auto ordered = db.table_locks.exclusive(statement.table_name);
    if (registered_schema(db, statement.table_name)) {
        if (statement.if_not_exists) return rows_affected_result();
        return fail(err::Schema{"Table '" + statement.table_name + "' already exists"});
    }
    const std::vector<std::string> storage_tables = storage_table_names(db, statement.table_name);
    VYK_TRY(check_storage_tables(db, storage_tables));
    VYK_TRY(delete_stored_rows(db, storage_tables));
    VYK_TRY(persist_schema(db, statement.table_name, *schema));
    db.table_schemas->write([&](TableSchemaMap& schemas) { schema_map_insert(schemas, statement.table_name, schema); });
    schema_changed(db, statement.table_name);
    load_new_table(db, statement.table_name);
    return rows_affected_result();
}

Result<Batches> execute_drop_table(Database& db, const DropTable& statement) {
    auto ordered = db.table_locks.exclusive(statement.name);
    if (!registered_schema(db, statement.name)) {
        if (statement.if_exists) return rows_affected_result();
        return fail(err::TableNotFound{statement.name});
    }
    const std::vector<std::string> storage_tables = storage_table_names(db, statement.name);
    VYK_TRY(record_dropped_table(db, statement.name, storage_tables));
    if (Status removed = remove_schema_record(db, statement.name); !removed) {
        // Short of the point of no return: the table stays whole. A record
        // left behind names a table that has its schema, which the next open
        // passes over.
        (void)forget_dropped_table(db, statement.name);
        return fail(std::move(removed).error());
    }
    db.table_schemas->write([&](TableSchemaMap& schemas) { schemas.erase(statement.name); });
    // Past it, the drop succeeds: what cannot be removed now stays recorded
    // for the next open, and a record that cannot be removed only makes
    // that open look again.
    if (remove_storage_tables(db, storage_tables)) (void)forget_dropped_table(db, statement.name);
    return rows_affected_result();
}

Result<Batches> execute_alter_table(Database& db, const AlterTable& statement) {
    auto ordered = db.table_locks.exclusive(statement.table_name);
    const SchemaRef current = registered_schema(db, statement.table_name);
    if (!current) return fail(err::Schema{"Table '" + statement.table_name + "' not found"});
    VYK_ASSIGN(const SchemaRef schema, altered_schema(current, statement.operation, statement.table_name));
    VYK_TRY(persist_schema(db, statement.table_name, *schema));
    db.table_schemas->write([&](TableSchemaMap& schemas) { schema_map_insert(schemas, statement.table_name, schema); });
    schema_changed(db, statement.table_name);
    return rows_affected_result();
}

Result<Batches> execute_create_index(Database& db, const CreateIndex& statement) {
    if (!registered_schema(db, statement.table_name)) {
        return fail(err::Schema{"Table '" + statement.table_name + "' does not exist"});
    }
    if (statement.columns.empty()) return fail(err::Schema{"CREATE INDEX requires at least one column"});
    const std::string& column = statement.columns.front();
    if (has_index(*db.index_registry, statement.table_name, column)) {
        if (statement.if_not_exists) return rows_affected_result();
        return fail(err::IndexAlreadyExists{statement.table_name, column});
    }
    VYK_TRY(register_index(*db.index_registry, statement.table_name, column));
    const std::optional<IndexDefinition> replaced = db.index_definitions.write([&](TextMap<IndexDefinition>& definitions) {
        return index_map_insert(definitions, statement.index_name, {statement.table_name, column});
    });
    Status persisted = persist_index(db, statement.index_name, statement.table_name, column);
    if (!persisted) {
        // The record is as it was: so are the registry and the definitions.
        // The index was registered by this statement, so it is there to go.
        (void)unregister_index(*db.index_registry, statement.table_name, column);
        db.index_definitions.write([&](TextMap<IndexDefinition>& definitions) {
            if (replaced) {
                definitions.insert_or_assign(statement.index_name, *replaced);
            } else {
                definitions.erase(statement.index_name);
            }
        });
        return fail(std::move(persisted).error());
    }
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
    VYK_TRY(remove_index_record(db, statement.index_name));
    VYK_TRY(unregister_index(*db.index_registry, target.table, target.column));
    db.index_definitions.write(
        [&](TextMap<IndexDefinition>& definitions) { definitions.erase(statement.index_name); });
    return rows_affected_result();
}

}  // namespace vyk::sql
