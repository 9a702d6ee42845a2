#include "engine/sql/schema/schema_statements.hpp"

#include "catalog/storage_table_name.hpp"
#include "common/overloaded.hpp"
#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/dropped_tables.hpp"
#include "engine/scan.hpp"
#include "engine/sql/schema/catalog_writers.hpp"
#include "engine/sql/storage_table_names.hpp"
#include "engine/table_indexes.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "storage/stored_rows.hpp"
#include "transaction/mvcc/versioned_key.hpp"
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

// Refuses a new table whose storage table holds rows: with no drop of the
// name recorded they are the host's, written through the key-value calls,
// and no SQL row (a query of the table could not read them, and its drop
// would delete them). Entries are looked at as stored: a host's versions
// are rows, and so is a plain value shaped as a deleted version (00 02),
// which scans pass over but a read of its key answers. Only the deleted
// versions that deletes leave under versioned keys are no rows.
Status check_no_host_rows(const Database& db, const std::string& table, const std::vector<std::string>& storage_tables) {
    for (const std::string& storage_table : storage_tables) {
        bool holds_rows = false;
        VYK_TRY(visit_stored_entries(db, storage_table, [&](std::string_view key, std::string_view value) {
            if (!is_versioned_key(key) || value != kDeletedVersion) holds_rows = true;
        }));
        if (holds_rows) {
            return fail(err::Storage{"Table '" + table + "' cannot use storage table '" + storage_table +
                                     "', which holds rows written under that name"});
        }
    }
    return {};
}

// The stores of a new table's storage tables must hold their names before
// the table exists: a table is refused when its storage tables would share
// files with another table's (native_wos/backend.hpp), or, unless a drop of
// the name left them (`dropped`), when they hold rows. Another SQL table's
// storage tables may not have claimed their files yet (empty files of a
// name that is its own stem record nothing), so a name whose file stem is
// that of another SQL table is refused outright on a file-based database.
// The others are looked at before any is claimed, so that a refusal claims
// nothing.
Status check_storage_tables(Database& db, const std::string& table, const std::vector<std::string>& storage_tables,
                            bool dropped) {
    if (db.secondary_wos) {
        const std::string stem = table_file_stem(table);
        const std::optional<std::string> twin = db.table_schemas->read([&](const TableSchemaMap& schemas) {
            for (const auto& [name, schema] : schemas)
                if (name != table && table_file_stem(name) == stem) return std::optional<std::string>(name);
            return std::optional<std::string>();
        });
        if (twin) return fail(err::Storage{"Table '" + table + "' cannot use the files of table '" + *twin + "'"});
    }
    for (const std::string& storage_table : storage_tables)
        VYK_TRY(wos_open_table(db.select_wos_for_table(storage_table), storage_table, TableUse::Read));
    if (!dropped) VYK_TRY(check_no_host_rows(db, table, storage_tables));
    for (const std::string& storage_table : storage_tables)
        VYK_TRY(wos_open_table(db.select_wos_for_table(storage_table), storage_table, TableUse::Write));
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
    auto ordered = db.table_locks.exclusive(statement.table_name);
    if (registered_schema(*db.table_schemas, statement.table_name)) {
        if (statement.if_not_exists) return rows_affected_result();
        return fail(err::Schema{"Table '" + statement.table_name + "' already exists"});
    }
    const std::vector<std::string> storage_tables = storage_table_names(db, statement.table_name);
    // Leftovers of a drop of this name are no rows of the new table; what
    // the host wrote under its storage tables' names is the host's. Their
    // removal is durable before the schema record is: once the table has a
    // schema, the next open no longer finishes its recorded drop, and a
    // deletion lost with the log's unsynced frames would bring them back.
    VYK_ASSIGN(const bool dropped, is_dropped_table(db, statement.table_name));
    VYK_TRY(check_storage_tables(db, statement.table_name, storage_tables, dropped));
    if (dropped) {
        VYK_TRY(remove_storage_tables(db, storage_tables));
        (void)forget_dropped_table(db, statement.table_name);
        // The removal let go of the files; the new table claims them again,
        // and refuses what a host wrote under their names meanwhile.
        VYK_TRY(check_storage_tables(db, statement.table_name, storage_tables, false));
    }
    VYK_TRY(forget_indexes(db, [&](const std::string& table) { return table == statement.table_name; }));
    VYK_TRY(persist_schema(db, statement.table_name, *schema));
    db.table_schemas->write([&](TableSchemaMap& schemas) { schema_map_insert(schemas, statement.table_name, schema); });
    schema_changed(db, statement.table_name);
    load_new_table(db, statement.table_name);
    return rows_affected_result();
}

Result<Batches> execute_drop_table(Database& db, const DropTable& statement) {
    // Table locks are keyed without regard to case: this holds the table
    // the name resolves to, whatever its spelling.
    auto ordered = db.table_locks.exclusive(statement.name);
    VYK_ASSIGN(const auto table, find_registered_table(db, statement.name));
    if (!table) {
        if (statement.if_exists) return rows_affected_result();
        return fail(err::TableNotFound{statement.name});
    }
    const std::string& name = table->first;
    const std::vector<std::string> storage_tables = storage_table_names(db, name);
    VYK_TRY(record_dropped_table(db, name, storage_tables));
    if (Status removed = remove_schema_record(db, name); !removed) {
        // Short of the point of no return: the table stays whole. A record
        // left behind names a table that has its schema, which the next open
        // passes over.
        (void)forget_dropped_table(db, name);
        return fail(std::move(removed).error());
    }
    db.table_schemas->write([&](TableSchemaMap& schemas) { schemas.erase(name); });
    // Past it, the drop succeeds: what cannot be removed now stays recorded
    // for the next open, and a record that cannot be removed only makes
    // that open look again. An index record left names a table that is gone.
    (void)forget_indexes(db, [&](const std::string& indexed) { return indexed == name; });
    if (remove_storage_tables(db, storage_tables)) (void)forget_dropped_table(db, name);
    return rows_affected_result();
}

Result<Batches> execute_alter_table(Database& db, const AlterTable& statement) {
    auto ordered = db.table_locks.exclusive(statement.table_name);
    VYK_ASSIGN(const auto table, find_registered_table(db, statement.table_name));
    if (!table) return fail(err::Schema{"Table '" + statement.table_name + "' not found"});
    const auto& [name, current] = *table;
    VYK_ASSIGN(const SchemaRef schema, altered_schema(current, statement.operation, name));
    VYK_TRY(persist_schema(db, name, *schema));
    db.table_schemas->write([&](TableSchemaMap& schemas) { schema_map_insert(schemas, name, schema); });
    schema_changed(db, name);
    return rows_affected_result();
}

Result<Batches> execute_create_index(Database& db, const CreateIndex& statement) {
    // Held so that a drop of the table cannot pass between the look-up and
    // the definition, which would then name a table that is gone.
    auto ordered = db.table_locks.exclusive(statement.table_name);
    VYK_ASSIGN(const auto found, find_registered_table(db, statement.table_name));
    if (!found) return fail(err::Schema{"Table '" + statement.table_name + "' does not exist"});
    const std::string& table = found->first;
    if (statement.columns.empty()) return fail(err::Schema{"CREATE INDEX requires at least one column"});
    const std::string& column = statement.columns.front();
    if (has_index(*db.index_registry, table, column)) {
        if (statement.if_not_exists) return rows_affected_result();
        return fail(err::IndexAlreadyExists{table, column});
    }
    // The name is taken in the same hold of the definitions' lock that
    // finds it free and finds no other name on the column, so that
    // statements on two tables cannot both take it and no index gets two
    // names. The registry alone cannot tell: no index is registered at open,
    // and vyk_drop_index leaves the definition. A definition of this very
    // index is kept as it is.
    enum class Claim { Taken, DefinedBefore, NameHeld, ColumnHeld };
    IndexDefinition name_holder;
    const Claim claim = db.index_definitions.write([&](TextMap<IndexDefinition>& definitions) {
        if (auto it = definitions.find(statement.index_name); it != definitions.end()) {
            if (it->second.table == table && it->second.column == column) return Claim::DefinedBefore;
            name_holder = it->second;
            return Claim::NameHeld;
        }
        for (const auto& [name, defined] : definitions) {
            if (defined.table == table && defined.column == column) return Claim::ColumnHeld;
        }
        index_map_insert(definitions, statement.index_name, {table, column});
        return Claim::Taken;
    });
    if (claim == Claim::NameHeld || claim == Claim::ColumnHeld) {
        if (statement.if_not_exists) return rows_affected_result();
        if (claim == Claim::ColumnHeld) return fail(err::IndexAlreadyExists{table, column});
        return fail(err::Schema{"Index '" + statement.index_name + "' already exists on table '" +
                                name_holder.table + "', column '" + name_holder.column + "'"});
    }
    const bool defined_before = claim == Claim::DefinedBefore;
    // A failure leaves the definitions as they were.
    const auto give_back_name = [&] {
        if (defined_before) return;
        db.index_definitions.write(
            [&](TextMap<IndexDefinition>& definitions) { definitions.erase(statement.index_name); });
    };
    if (Status registered = register_index(*db.index_registry, table, column); !registered) {
        give_back_name();
        return fail(std::move(registered).error());
    }
    if (Status persisted = persist_index(db, statement.index_name, table, column); !persisted) {
        // The record is as it was: so are the registry and the definitions.
        // The index was registered by this statement, so it is there to go.
        (void)unregister_index(*db.index_registry, table, column);
        give_back_name();
        return fail(std::move(persisted).error());
    }
    return rows_affected_result();
}

Result<Batches> execute_drop_index(Database& db, const DropIndex& statement) {
    // A qualified index name names its table as every statement does, and a
    // view has no index; an unqualified one finds its table in the index's
    // definition.
    std::string table = statement.table_name;
    if (!table.empty()) {
        VYK_ASSIGN(const std::optional<NamedRelation> relation, resolve_name(db, table));
        if (relation && relation->is_view()) {
            if (statement.if_exists) return rows_affected_result();
            return fail(err::IndexNotFound{table, statement.index_name});
        }
        if (relation) table = relation->name;
    }
    // An index name names one index: a definition that another table's
    // index holds is not this statement's, which then looks for an index
    // on the column of the index's name, as for a name nothing defines.
    std::optional<IndexDefinition> defined = db.index_definitions.read(
        [&](const TextMap<IndexDefinition>& definitions) -> std::optional<IndexDefinition> {
            auto it = definitions.find(statement.index_name);
            if (it == definitions.end() || (!table.empty() && it->second.table != table)) return std::nullopt;
            return it->second;
        });
    const IndexDefinition target = defined ? *defined : IndexDefinition{table, statement.index_name};
    auto ordered = db.table_locks.exclusive(target.table);
    // A definition without a registered index (loaded at open, where no
    // index is rebuilt) is dropped all the same, so that its name can go.
    const bool registered = has_index(*db.index_registry, target.table, target.column);
    if (!registered && !defined) {
        if (statement.if_exists) return rows_affected_result();
        return fail(err::IndexNotFound{target.table, target.column});
    }
    if (defined) VYK_TRY(remove_index_record(db, statement.index_name));
    // Its one failure, IndexNotFound, means that a host's vyk_drop_index
    // took the index since has_index saw it: gone either way, and the
    // record is gone already, so the definition must go too.
    if (registered) (void)unregister_index(*db.index_registry, target.table, target.column);
    if (defined) {
        db.index_definitions.write(
            [&](TextMap<IndexDefinition>& definitions) { definitions.erase(statement.index_name); });
    }
    return rows_affected_result();
}

}  // namespace vyk::sql
