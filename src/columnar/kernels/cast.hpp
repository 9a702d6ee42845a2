// Safe casts: a value that the target type cannot hold becomes null instead
// of failing. Supported: a type to itself (shared, not copied); Null to any
// type; between the numeric types (integers and floats; a float is truncated
// toward zero, NaN and out-of-range values give null); Boolean to and from
// numbers; Date32 and Date64 to each other; any type but Struct to Utf8 by
// its display text; Utf8 to Binary and Binary to Utf8 (invalid UTF-8 gives
// null). Anything else fails with "Cast error: ...".
#pragma once

#include "columnar/array.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

Result<ArrayRef> cast(const ArrayRef& array, const DataType& to);

}  // namespace vyk::columnar
