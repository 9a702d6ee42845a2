// One-line debug renderings of physical expressions and of whole plans, for
// tests and diagnostics. They follow the text form of logical expressions
// (text_form.hpp): `Kind { field: value, ... }` with the fields in
// declaration order but the child plans last, `Kind(payload)` for
// one payload, lists in brackets, strings quoted, an absent option `None`
// and a present one `Some(value)`, records in braces and pairs in
// parentheses:
//
//   Projection { exprs: [(Column("a"), Some("a"))],
//                input: TableScan { table_name: "t", projection: [], files: [], filter: None,
//                                     alias: None } }
//   HashJoin { keys: [(0, 1)], left: ..., right: ..., join_type: Inner }
//
// (wrapped here for the width of this comment; the text is one line).
#pragma once

#include <string>

#include "query/planner/logical_plan.hpp"
#include "query/planner/physical_expr.hpp"
#include "query/planner/physical_plan.hpp"

namespace vyk::sql {

// Column(2), Literal(Int32(5)), BinaryOp { left: ..., op: Gt, right: ... },
// IsNull(...), IsNotNull(...), ScalarFunc { func: Upper, args: [...] }.
std::string debug_string(const PhysicalExpr& expr);
std::string debug_string(const LogicalPlan& plan);
std::string debug_string(const PhysicalPlan& plan);

}  // namespace vyk::sql
