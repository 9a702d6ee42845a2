// Where a SQL table's rows live. A table's rows are stored not under its own
// name but in storage tables (named as catalog/storage_table_name.hpp
// says): the children "{table}__p_part_{n}" of a partitioned table
// (partitions 0 to count - 1, named after the table that the PartitionSpec
// records), else one "{table}__shard_{id}" per node of the database's
// `node_ring`, in the ring's node order. INSERT picks a row's
// shard on `node_ring_2`, built like `node_ring`, so every shard it writes is
// one of these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/data_type.hpp"
#include "common/error.hpp"

namespace vyk {
class Database;
}

namespace vyk::sql {

// The storage tables of `table` (exact name, case-sensitive), in order.
std::vector<std::string> storage_table_names(const Database& db, std::string_view table);

// The table a statement's table name means (resolve_relation,
// query/planner/physical/plan_physical.hpp, over the database's tables and
// plain views): its name in `table_schemas` and its schema; nullopt when
// the name means a view or nothing; the error when it is ambiguous. Every
// statement finds its table here.
Result<std::optional<std::pair<std::string, columnar::SchemaRef>>> find_registered_table(const Database& db,
                                                                                         std::string_view table);

// find_registered_table; TableNotFound naming `table` when there is none.
Result<std::pair<std::string, columnar::SchemaRef>> registered_table(const Database& db, std::string_view table);

// find_registered_table's name, else the name as given. Statements name
// their storage tables after it, so a table created as "Orders" is written
// and read under that name whatever case a statement spells it in.
Result<std::string> registered_table_name(const Database& db, std::string_view table);

// The field of `schema` that a statement's column name means: the field of
// exactly that name, else the first equal to it but for case.
std::optional<size_t> find_column(const columnar::Schema& schema, std::string_view name);

}  // namespace vyk::sql
