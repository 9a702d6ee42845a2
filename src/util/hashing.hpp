// Hash functions with fixed, documented outputs.
#pragma once

#include <cstdint>
#include <string_view>

namespace vyk {

// FNV-1a over `Word`-sized arithmetic: each byte XORed in, then multiplied
// by `prime`, modulo 2^bits.
template <class Word>
constexpr Word fnv1a(std::string_view bytes, Word offset_basis, Word prime) {
    Word hash = offset_basis;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= prime;
    }
    return hash;
}

// 64-bit FNV-1a: offset basis 0xcbf29ce484222325, prime 0x100000001b3. Shard
// names derive from it, so its output is part of the stored data and must
// never change.
constexpr uint64_t fnv1a_64(std::string_view bytes) {
    return fnv1a<uint64_t>(bytes, 0xcbf29ce484222325ULL, 0x100000001b3ULL);
}

// 32-bit FNV-1a: offset basis 0x811c9dc5, prime 16777619. Hash partitions are
// chosen with it, so its output is part of where rows are stored.
constexpr uint32_t fnv1a_32(std::string_view bytes) { return fnv1a<uint32_t>(bytes, 0x811c9dc5U, 16777619U); }

}  // namespace vyk
