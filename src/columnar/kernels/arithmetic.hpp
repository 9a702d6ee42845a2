// Element-wise arithmetic over two arrays of the same numeric type and
// length. Integers are checked: an overflow (the most negative value divided
// by -1 included) or a division or remainder by zero fails the whole call;
// rows where either side is null are null and never checked. Floats follow
// IEEE 754 (x / 0 gives an infinity or NaN).
#pragma once

#include "columnar/array.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

enum class ArithmeticOp { Add, Subtract, Multiply, Divide, Remainder };

Result<ArrayRef> arithmetic(ArithmeticOp op, const Array& left, const Array& right);

}  // namespace vyk::columnar
