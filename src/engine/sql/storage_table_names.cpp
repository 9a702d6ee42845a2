/*
 * Resolves a statement's table and column names. A table name goes through resolve_relation
 * against tables, plain views and materialized views, and counts as a table only if it is no view
 * and still has a registered schema. Column names match exactly first, then by lower-cased
 * comparison.
 */
#include "engine/sql/storage_table_names.hpp"

#include "engine/database.hpp"
#include "engine/sql/view_statements.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

Result<std::optional<NamedRelation>> resolve_name(const Database& db, std::string_view name) {
    // The materialized view names are gathered anew on each resolution.
    const MaterializedViewNames materialized = materialized_view_names(db);
    return resolve_relation(db.table_schemas.get(), &db.views, &materialized, name);
}

Result<std::optional<std::pair<std::string, columnar::SchemaRef>>> find_registered_table(const Database& db,
                                                                                         std::string_view table) {
    using Found = std::optional<std::pair<std::string, columnar::SchemaRef>>;
    VYK_ASSIGN(std::optional<NamedRelation> relation, resolve_name(db, table));
    if (!relation || relation->is_view()) return Found();
    // Absent when the table was dropped since it was resolved.
    columnar::SchemaRef schema = registered_schema(*db.table_schemas, relation->name);
    if (!schema) return Found();
    return Found(std::pair{std::move(relation->name), std::move(schema)});
}

Result<std::pair<std::string, columnar::SchemaRef>> registered_table(const Database& db, std::string_view table) {
    VYK_ASSIGN(auto found, find_registered_table(db, table));
    if (!found) return fail(err::TableNotFound{std::string(table)});
    return *std::move(found);
}

std::optional<size_t> find_column(const columnar::Schema& schema, std::string_view name) {
    // An exact match wins even when an earlier field matches but for case: with fields "Id" and
    // "id", the name "id" gives index 1.
    if (std::optional<size_t> exact = schema.index_of(name)) return exact;
    const std::string wanted = to_lower(name);
    for (size_t i = 0; i < schema.num_fields(); ++i) {
        // Each field's name is lower-cased for each comparison, and the first case-insensitive
        // match is taken.
        if (to_lower(schema.field(i)->name()) == wanted) return i;
    }
    return std::nullopt;
}

}  // namespace vyk::sql
