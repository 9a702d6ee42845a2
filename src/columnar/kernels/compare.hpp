// The six comparisons over two arrays of the same type and length, or over
// an array and a scalar of its type, giving a Boolean array that is null
// where either side is null. Values are ordered as value_order.hpp states;
// Date and Timestamp compare as their integers. Each comparison runs as one
// typed loop per operator that packs eight results per byte.
#pragma once

#include "columnar/array.hpp"
#include "columnar/builder.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

enum class CompareOp { Eq, NotEq, Lt, LtEq, Gt, GtEq };

Result<ArrayRef> compare(CompareOp op, const Array& left, const Array& right);
// Every row of `left` against the one value `right` (a null scalar gives an
// all-null result).
Result<ArrayRef> compare_scalar(CompareOp op, const Array& left, const Scalar& right);

// The operator that gives the same answer with its operands swapped
// (a < b is b > a).
CompareOp flip(CompareOp op);

}  // namespace vyk::columnar
