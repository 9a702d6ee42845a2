// Bytes from the operating system's cryptographically secure generator.
#pragma once

#include <cstdint>
#include <span>

#include "common/error.hpp"

namespace vyk {

// Fills `out` from getrandom(2), which blocks only until the kernel's pool is
// first initialised after boot. An interrupted or short read continues; any
// other failure is `Io` and leaves `out` unusable.
Status fill_random(std::span<uint8_t> out);

}  // namespace vyk
