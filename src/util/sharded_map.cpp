/*
 * Joins two 32-bit std::random_device draws into one 64-bit seed.
 */
#include "util/sharded_map.hpp"

namespace vyk::detail {

uint64_t random_seed() {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}

}  // namespace vyk::detail
