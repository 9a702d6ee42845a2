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

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "catalog/plain_view.hpp"
#include "columnar/data_type.hpp"
#include "common/error.hpp"
#include "query/planner/logical_plan.hpp"
#include "query/planner/physical_plan.hpp"
#include "util/rw_locked.hpp"

namespace vyk::sql {

// Table name to its registered schema (the Database member `table_schemas`).
using RegisteredSchemas = std::unordered_map<std::string, columnar::SchemaRef>;
using SchemaMap = RwLocked<RegisteredSchemas>;

// The materialized views that a statement's names may mean, which the
// planner knows only by name: given a name lower-cased, the name that the
// view registered under it was created under, if one is to count.
using MaterializedViewNames = std::function<std::optional<std::string>(const std::string& lowered)>;

// What a statement's table name means, in this order: the view whose name
// as created (catalog/plain_view.hpp, automation/view_registry.hpp) is
// exactly the name, a plain view before a materialized one; the table of
// exactly that name; else the one view or table whose name equals it but
// for case (full lower-casing); nothing when none does. Two or more such
// and none of exactly the name make it ambiguous: Schema "Table name '{}'
// is ambiguous: it matches '{}' and '{}'" (every match, in byte order).
// Every statement resolves its tables so, SELECT, INSERT, UPDATE, DELETE,
// DROP and ALTER TABLE and CREATE and DROP INDEX alike, and the answer never
// depends on a map's order; a statement that cannot act on a view refuses
// a name that means one as it refuses a missing table.
struct NamedRelation {
    std::string name;                       // the table's registered name, or the view's as created
    std::optional<std::string> view_query;  // present when the name means a plain view
    bool materialized = false;              // the name means a materialized view

    bool is_view() const { return view_query || materialized; }
};

// `tables`, `views` and `materialized` may be null (none known). The views
// are looked up first, then the tables under their map's read lock.
Result<std::optional<NamedRelation>> resolve_relation(const SchemaMap* tables, const ViewMap* views,
                                                      const MaterializedViewNames* materialized,
                                                      std::string_view name);

// The schema of the table `table` means among the tables alone
// (resolve_relation without views), nullptr when none; its error when the
// name is ambiguous.
Result<columnar::SchemaRef> lookup_table_schema(const SchemaMap& schemas, std::string_view table);

// The schema registered under exactly `table`, nullptr when none.
columnar::SchemaRef registered_schema(const SchemaMap& schemas, std::string_view table);

Result<PhysicalPlan> plan_physical(const SchemaMap& schemas, LogicalPlan plan);

}  // namespace vyk::sql
