// Random seeds and random names, one source for the whole library.
//
// Seeds come from the operating system's random source (getrandom), so a
// seeded hash cannot be predicted from outside; std::random_device stands in
// where getrandom is missing. Names are drawn from a per-thread generator
// that is seeded that way once per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyk {

// 64 bits from the operating system's random source.
uint64_t random_seed();

// `length` characters from [A-Za-z0-9].
std::string random_name(size_t length);

// Seeds this thread's name generator afresh from the random source; for a
// caller whose names keep colliding.
void reseed_random_names();

}  // namespace vyk
