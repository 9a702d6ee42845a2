// Byte views for the C interface, whose keys and values are uint8_t arrays.
#pragma once

#include <cstdint>
#include <string_view>

namespace vyk::testing {

inline const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace vyk::testing
