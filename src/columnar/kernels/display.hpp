// Text of single values, as casts to Utf8 and messages show them: integers in
// decimal; floats in their shortest round-trip form with ".0" on whole
// numbers ("1.0", "2.5", "1e-7", "NaN", "inf"); booleans "true"/"false";
// Utf8 as is; Binary in lower-case hex; Date32 "YYYY-MM-DD"; Date64 and
// Timestamp "YYYY-MM-DDTHH:MM:SS" with the fraction when it is non-zero and
// "Z" when the type has a zone (the instant shown in UTC); structs
// "{a: 1, b: x}". A null value is the empty text.
#pragma once

#include <string>

#include "columnar/array.hpp"

namespace vyk::columnar {

std::string format_value(const Array& array, size_t i);

}  // namespace vyk::columnar
