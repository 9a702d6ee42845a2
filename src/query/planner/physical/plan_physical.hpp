// The physical planner: an optimized LogicalPlan to a PhysicalPlan. It picks
// the physical kind of each node, resolves every column reference to a
// position in the columns that the node's input produces, takes the equality
// keys of a join from its ON condition, and checks that INSERT and UPDATE
// values are literals.
//
// The only outside state it reads is the database's table-schema map, each
// lookup under the map's read lock and only for that lookup.
//
// Column references resolve by name, ignoring case, against the columns of
// the input. A qualified reference (x.a) takes the column of the input that
// x names (a scan's alias or table name); a qualifier that names no input
// is read as if absent. A reference matching columns of more than one input
// (both sides of a join) is ambiguous, and a reference, sort, grouping,
// aggregate or join key matching none is an error naming the column: no
// position is guessed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "columnar/data_type.hpp"
#include "common/error.hpp"
#include "query/planner/logical_plan.hpp"
#include "query/planner/physical_plan.hpp"
#include "util/rw_locked.hpp"

namespace vyk::sql {

// Table name to its registered schema (the Database member `table_schemas`).
using RegisteredSchemas = std::unordered_map<std::string, columnar::SchemaRef>;
using SchemaMap = RwLocked<RegisteredSchemas>;

// The registered table that a statement's table name means: the table of
// exactly that name; else the one table whose name equals it but for case
// (full lower-casing); nothing when no table's name does. Two or more such
// tables and none of exactly the name make it ambiguous: Schema "Table name
// '{}' is ambiguous: it matches '{}' and '{}'" (every match, in byte
// order). Every statement resolves its tables so, and the answer never
// depends on the map's order.
Result<std::optional<std::string>> resolve_table_name(const RegisteredSchemas& schemas, std::string_view table);

// The schema of the table `table` means (resolve_table_name), nullptr when
// none; its error when the name is ambiguous.
Result<columnar::SchemaRef> lookup_table_schema(const SchemaMap& schemas, std::string_view table);

// The schema registered under exactly `table`, nullptr when none.
columnar::SchemaRef registered_schema(const SchemaMap& schemas, std::string_view table);

Result<PhysicalPlan> plan_physical(const SchemaMap& schemas, LogicalPlan plan);

}  // namespace vyk::sql
