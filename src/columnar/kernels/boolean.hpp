// Boolean kernels. AND and OR follow SQL's three-valued logic: FALSE AND
// NULL is FALSE, TRUE OR NULL is TRUE, and otherwise a null operand gives
// null. Both work 64 rows at a time.
#pragma once

#include "columnar/array.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

Result<ArrayRef> boolean_and(const Array& left, const Array& right);
Result<ArrayRef> boolean_or(const Array& left, const Array& right);
Result<ArrayRef> boolean_not(const Array& array);
// Boolean arrays without nulls, true exactly where the value is (not) null.
ArrayRef is_null(const Array& array);
ArrayRef is_not_null(const Array& array);

}  // namespace vyk::columnar
