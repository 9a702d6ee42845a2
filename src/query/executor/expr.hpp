// evaluate_expr: the one evaluator of a PhysicalExpr over a record batch.
//
// It answers an array of the batch's row count (the clock functions and
// CONCAT aside, see scalar_functions.hpp). A column shares the batch's
// array; a literal stays a single value while it meets an array in a
// comparison and is spread to the batch's rows only where an array is
// needed. Arithmetic takes operands of one type (Int32, Int64 or Float64;
// integers checked for overflow and division by zero); comparisons widen
// Int32 to Int64 and integers to Float64 first and order floats totally;
// AND and OR follow three-valued logic and evaluate their right side only on
// the rows their left side leaves undecided (FALSE AND x is FALSE and TRUE OR
// x is TRUE without x being evaluated there). Every failure is an EngineError.
#pragma once

#include "columnar/record_batch.hpp"
#include "common/error.hpp"
#include "query/planner/physical_expr.hpp"

namespace vyk::sql {

Result<columnar::ArrayRef> evaluate_expr(const PhysicalExpr& expr, const columnar::RecordBatch& batch);

}  // namespace vyk::sql
