// Where a SQL table's rows live: its storage tables (storage_table_names,
// engine/storage_tables.hpp), and the name and schema under which a
// statement finds a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/data_type.hpp"
#include "common/error.hpp"
#include "engine/storage_tables.hpp"
#include "query/planner/physical/plan_physical.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

using vyk::storage_table_names;

// What a statement's table name means among the database's tables, plain
// views and materialized views (resolve_relation,
// query/planner/physical/plan_physical.hpp); the error when it is
// ambiguous. Every statement that acts on a table finds it here.
Result<std::optional<NamedRelation>> resolve_name(const Database& db, std::string_view name);

// The table a statement's table name means (resolve_name): its name in
// `table_schemas` and its schema; nullopt when the name means a view or
// nothing; the error when it is ambiguous.
Result<std::optional<std::pair<std::string, columnar::SchemaRef>>> find_registered_table(const Database& db,
                                                                                         std::string_view table);

// find_registered_table; TableNotFound naming `table` when there is none.
Result<std::pair<std::string, columnar::SchemaRef>> registered_table(const Database& db, std::string_view table);

// The field of `schema` that a statement's column name means: the field of
// exactly that name, else the first equal to it but for case.
std::optional<size_t> find_column(const columnar::Schema& schema, std::string_view name);

}  // namespace vyk::sql
