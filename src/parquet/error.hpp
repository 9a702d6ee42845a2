// The Parquet layer's errors: the EngineError Parquet variant for files
// that are damaged or use what this layer does not read or write, and the
// Arrow variant (through the columnar layer) for values that the Arrow type
// of their column cannot hold.
#pragma once

#include <string>

#include "common/error.hpp"

namespace vyk::parquet {

inline EngineError parquet_error(std::string message) { return err::Parquet{{std::move(message)}}; }

}  // namespace vyk::parquet
