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
using SchemaMap = RwLocked<std::unordered_map<std::string, columnar::SchemaRef>>;

// The schema registered under `table`: the exact name first, then the first
// entry (in the map's order) whose lower-cased name equals the table's.
columnar::SchemaRef lookup_table_schema(const SchemaMap& schemas, std::string_view table);

Result<PhysicalPlan> plan_physical(const SchemaMap& schemas, LogicalPlan plan);

}  // namespace vyk::sql
