// SeededHash: a fast 64-bit hash keyed from a seed alone, with no random
// state, so the same seed gives the same hashes in every process and run.
//
// Fixed-width values go through one 64x64->128-bit multiply of the value
// with the seed's keys, folded to 64 bits; byte strings through XXH3 with
// the seed, over the bytes followed by one 0xFF byte (so a string is never
// hashed like its concatenation with a neighbour). Different seeds give
// unrelated hashes.
#pragma once

#include <cstdint>
#include <string_view>

namespace vyk {

class SeededHash {
public:
    explicit SeededHash(uint64_t seed);

    uint64_t word(uint64_t value) const {
        unsigned __int128 product = static_cast<unsigned __int128>(value ^ k0_) * (k1_ | 1);
        return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    }
    // 4-byte values are kept apart from 8-byte values of the same number.
    uint64_t word32(uint32_t value) const { return word(uint64_t{value} ^ k2_); }
    uint64_t bytes(std::string_view value) const;

private:
    uint64_t seed_;
    uint64_t k0_, k1_, k2_;
};

}  // namespace vyk
