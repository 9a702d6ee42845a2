// Validity bitmaps of kernel results, always starting at bit 0. A null
// BufferRef means "no nulls".
#pragma once

#include <cstdint>
#include <vector>

#include "columnar/array.hpp"

namespace vyk::columnar {

// The array's own validity, moved to bit 0.
BufferRef copy_validity(const Array& array);
// Valid where both arrays are valid.
BufferRef and_validity(const Array& a, const Array& b);

}  // namespace vyk::columnar
