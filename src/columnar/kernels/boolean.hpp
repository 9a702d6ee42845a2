// Boolean kernels. `and_kleene`-style shortcuts are not used: a row where
// either operand is null is null (false AND null is null).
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
