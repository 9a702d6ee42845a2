#include "util/seeded_hash.hpp"

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t on the stack
#include <xxhash.h>

#include <cstring>

namespace vyk {
namespace {

uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr char kTerminator = static_cast<char>(0xFF);

}  // namespace

SeededHash::SeededHash(uint64_t seed) : seed_(seed) {
    uint64_t state = seed;
    k0_ = splitmix64(state);
    k1_ = splitmix64(state);
    k2_ = splitmix64(state);
}

uint64_t SeededHash::bytes(std::string_view value) const {
    // Short strings are copied beside their terminator and hashed in one
    // call; longer ones stream, which gives the same hash.
    char buffer[128];
    if (value.size() < sizeof buffer) {
        std::memcpy(buffer, value.data(), value.size());
        buffer[value.size()] = kTerminator;
        return XXH3_64bits_withSeed(buffer, value.size() + 1, seed_);
    }
    XXH3_state_t state;
    XXH3_64bits_reset_withSeed(&state, seed_);
    XXH3_64bits_update(&state, value.data(), value.size());
    XXH3_64bits_update(&state, &kTerminator, 1);
    return XXH3_64bits_digest(&state);
}

}  // namespace vyk
