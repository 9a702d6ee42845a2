#include "engine/sql/schema/schema_statements.hpp"

#include "common/overloaded.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/sql/schema/catalog_writers.hpp"
#include "engine/sql/storage_table_names.hpp"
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

Status column_not_found(const std::string& column, const std::string& table) {
    return fail(err::Schema{"Column '" + column + "' not found in table '" + table + "'"});
}

Result<std::vector<FieldRef>> altered_fields(const Schema& schema, const AlterOperation& operation,
                                             const std::string& table) {
    std::vector<FieldRef> fields;
    return std::visit(
        Overloaded{
            [&](const AlterOperation::AddColumn& add) -> Result<std::vector<FieldRef>> {
                fields = schema.fields();
                fields.push_back(make_field(add.column, column_type(add.type, TypeContext::AddColumn)));
                return fields;
            },
            [&](const AlterOperation::DropColumn& drop) -> Result<std::vector<FieldRef>> {
                for (const FieldRef& field : schema.fields()) {
                    if (field->name() != drop.column) fields.push_back(field);
                }
                if (fields.size() == schema.num_fields()) return fail(column_not_found(drop.column, table).error());
                return fields;
            },
            [&](const AlterOperation::RenameColumn& rename) -> Result<std::vector<FieldRef>> {
                bool renamed = false;
                for (const FieldRef& field : schema.fields()) {
                    if (field->name() != rename.old_name) {
                        fields.push_back(field);
                        continue;
                    }
                    fields.push_back(make_field(rename.new_name, field->type(), field->nullable()));
                    renamed = true;
                }
                if (!renamed) return fail(column_not_found(rename.old_name, table).error());
                return fields;
            },
        },
        operation.node);
}

}  // namespace

Result<Batches> execute_create_table(Database& db, const CreateTable& statement) {
    std::vector<FieldRef> fields;
    for (const ColumnDefinition& column : statement.columns) {
        fields.push_back(make_field(column.name, column_type(column.type, TypeContext::CreateTable)));
    }
    Metadata metadata;
    if (statement.policy) metadata.emplace(std::string(kTablePolicyKey), policy_to_json(*statement.policy));
    const SchemaRef schema = make_schema(std::move(fields), std::move(metadata));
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
    schema_changed(db, statement.name);
    VYK_TRY(remove_schema_record(db, statement.name));
    return rows_affected_result();
}

Result<Batches> execute_alter_table(Database& db, const AlterTable& statement) {
    VYK_ASSIGN(SchemaRef schema, db.table_schemas->write([&](TableSchemaMap& schemas) -> Result<SchemaRef> {
        auto it = schemas.find(statement.table_name);
        if (it == schemas.end()) return fail(err::Schema{"Table '" + statement.table_name + "' not found"});
        VYK_ASSIGN(std::vector<FieldRef> fields, altered_fields(*it->second, statement.operation, statement.table_name));
        it->second = make_schema(std::move(fields));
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
