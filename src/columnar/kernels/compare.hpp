// The six comparisons over two arrays of the same type and length, giving a
// Boolean array that is null where either side is null. Values are ordered as
// value_order.hpp states; Date and Timestamp compare as their integers.
#pragma once

#include "columnar/array.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

enum class CompareOp { Eq, NotEq, Lt, LtEq, Gt, GtEq };

Result<ArrayRef> compare(CompareOp op, const Array& left, const Array& right);

}  // namespace vyk::columnar
