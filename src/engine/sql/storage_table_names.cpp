#include "engine/sql/storage_table_names.hpp"

#include "engine/database.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

Result<std::string> registered_table_name(const Database& db, std::string_view table) {
    VYK_ASSIGN(std::optional<std::string> name,
               db.table_schemas->read(
                   [&](const TextMap<columnar::SchemaRef>& schemas) { return resolve_table_name(schemas, table); }));
    return name.value_or(std::string(table));
}

Result<std::pair<std::string, columnar::SchemaRef>> registered_table(const Database& db, std::string_view table) {
    VYK_ASSIGN(std::string name, registered_table_name(db, table));
    columnar::SchemaRef schema = registered_schema(*db.table_schemas, name);
    if (!schema) return fail(err::TableNotFound{std::string(table)});
    return std::pair{std::move(name), std::move(schema)};
}

std::optional<size_t> find_column(const columnar::Schema& schema, std::string_view name) {
    if (std::optional<size_t> exact = schema.index_of(name)) return exact;
    const std::string wanted = to_lower(name);
    for (size_t i = 0; i < schema.num_fields(); ++i) {
        if (to_lower(schema.field(i)->name()) == wanted) return i;
    }
    return std::nullopt;
}

}  // namespace vyk::sql
