// The scalar functions of expressions, applied to already evaluated
// argument arrays (in argument order).
//
//   Upper, Lower   Utf8 -> Utf8, full Unicode case mapping; null stays null
//   Length         Utf8 -> Int32, the value's length in UTF-8 bytes
//   Concat         Utf8... -> Utf8 without nulls, as long as the first
//                  argument: each row joins every argument's value there, a
//                  null (or a row past a shorter argument) adding nothing;
//                  an argument of the Null type (a NULL literal) is all null
//   Trim           Utf8 -> Utf8 without leading and trailing White_Space
//   Abs            Int32 (wrapping) or Float64 (sign bit cleared)
//   Round          Float64 [, digits] -> Float64, halves away from zero at
//                  the given number of decimal places (0 when absent; a
//                  null digit count gives null)
//   Sqrt           Float64 -> Float64, IEEE square root
//   Now, CurrentDate, CurrentTime
//                  Int64: the wall clock in whole seconds since the Unix
//                  epoch, read once per call, as many rows as the first
//                  argument (one row without arguments; the planner turns a
//                  call without arguments into a literal, one per row)
// Substring, Ceil, Floor, Power and Year to Second are not implemented.
#pragma once

#include <vector>

#include "columnar/array.hpp"
#include "common/error.hpp"
#include "query/planner/enums.hpp"

namespace vyk::sql {

Result<columnar::ArrayRef> apply_scalar_function(ScalarFunction func, const std::vector<columnar::ArrayRef>& args);

}  // namespace vyk::sql
