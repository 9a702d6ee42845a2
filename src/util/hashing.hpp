// Hash functions with fixed, documented outputs.
#pragma once

#include <cstdint>
#include <string_view>

namespace vyk {

// 64-bit FNV-1a: offset basis 0xcbf29ce484222325, prime 0x100000001b3, each
// byte XORed in and then multiplied, modulo 2^64. Shard names derive from it,
// so its output is part of the stored data and must never change.
constexpr uint64_t fnv1a_64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// 32-bit FNV-1a: offset basis 0x811c9dc5, prime 16777619, modulo 2^32.
// Hash partitions are chosen with it, so its output is part of where rows
// are stored.
constexpr uint32_t fnv1a_32(std::string_view bytes) {
    uint32_t hash = 0x811c9dc5U;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 16777619U;
    }
    return hash;
}

}  // namespace vyk
