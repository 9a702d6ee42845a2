#include "engine/sql/schema/schema_statements.hpp"

#include "catalog/storage_table_name.hpp"
#include "common/overloaded.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "engine/sql/schema/catalog_writers.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "query/planner/physical/plan_physical.hpp"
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

EngineError column_not_found(const std::string& column, const std::string& table) {
    return err::Schema{"Column '" + column + "' not found in table '" + table + "'"};
}

EngineError column_exists(const std::string& column, const std::string& table) {
    return err::Schema{"Column '" + column + "' already exists in table '" + table + "'"};
}

// The table's schema after `operation`, its metadata kept. A change of the
// columns numbers them when the table has no ids yet (stored_rows.hpp):
// until then every stored row has the layout that the table has now, so
// numbering by position gives each of its columns its id. Names are
// resolved as statements resolve them (find_column). ADD COLUMN IF NOT
// EXISTS of a column the table has, and DROP COLUMN IF EXISTS of one it
// lacks, and RENAME COLUMN to the name it has, answer the schema unchanged.
Result<SchemaRef> altered_schema(const SchemaRef& schema, const AlterOperation& operation, const std::string& table) {
    std::vector<FieldRef> fields = schema->fields();
    ColumnIds numbered = numbered_columns(*schema);
    // Whether the operation changes the columns.
    VYK_ASSIGN(const bool changed, std::visit(
        Overloaded{
            [&](const AlterOperation::AddColumn& add) -> Result<bool> {
                if (find_column(*schema, add.column)) {
                    if (add.if_not_exists) return false;
                    return fail(column_exists(add.column, table));
                }
                fields.push_back(make_field(add.column, column_type(add.type, TypeContext::AddColumn)));
                numbered.ids.push_back(numbered.next++);
                return true;
            },
            [&](const AlterOperation::DropColumn& drop) -> Result<bool> {
                const std::optional<size_t> field = find_column(*schema, drop.column);
                if (!field) {
                    if (drop.if_exists) return false;
                    return fail(column_not_found(drop.column, table));
                }
                // Rows are stored under their first column's value: without
                // it, a new row's key would be another column's value and
                // could replace an unrelated older row.
                if (*field == 0) {
                    return fail(err::Schema{"Column '" + schema->field(0)->name() + "' is the key of table '" + table +
                                            "' and cannot be dropped"});
                }
                fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(*field));
                numbered.ids.erase(numbered.ids.begin() + static_cast<std::ptrdiff_t>(*field));
                return true;
            },
            [&](const AlterOperation::RenameColumn& rename) -> Result<bool> {
                const std::optional<size_t> field = find_column(*schema, rename.old_name);
                if (!field) return fail(column_not_found(rename.old_name, table));
                const std::optional<size_t> taken = find_column(*schema, rename.new_name);
                if (taken && *taken != *field) return fail(column_exists(rename.new_name, table));
                const FieldRef& old = fields[*field];
                if (old->name() == rename.new_name) return false;
                fields[*field] = make_field(rename.new_name, old->type(), old->nullable(), old->metadata());
                return true;
            },
        },
        operation.node));
    if (!changed) return schema;
    return make_schema(std::move(fields), with_column_ids(schema->metadata(), numbered));
}

}  // namespace

Result<Batches> execute_create_table(Database& db, const CreateTable& statement) {
    if (holds_storage_table_marker(statement.table_name)) {
        return fail(err::Schema{"Table name '" + statement.table_name +
                                "' holds '__shard_' or '__p_part_', which name storage tables"});
    }
    std::vector<FieldRef> fields;
    for (const ColumnDefinition& column : statement.columns) {
        fields.push_back(make_field(column.name, column_type(column.type, TypeContext::CreateTable)));
    }
    Metadata metadata;
    if (statement.policy) metadata.emplace(std::string(kTablePolicyKey), policy_to_json(*statement.policy));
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
    VYK_ASSIGN(const std::optional<std::string> dropped,
               db.table_schemas->write([&](TableSchemaMap& schemas) -> Result<std::optional<std::string>> {
                   VYK_ASSIGN(std::optional<std::string> name, resolve_table_name(schemas, statement.name));
                   if (name) schemas.erase(*name);
                   return name;
               }));
    if (!dropped) {
        if (statement.if_exists) return rows_affected_result();
        return fail(err::TableNotFound{statement.name});
    }
    const std::string& name = *dropped;
    const std::vector<std::string> storage_tables = storage_table_names(db, name);
    VYK_TRY(remove_stored_rows(db, storage_tables));
    VYK_TRY(remove_schema_record(db, name));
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
