#include "util/crc32.hpp"

#include <zlib.h>

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vyk {

namespace {

uint32_t zlib_crc32(uint32_t crc, const char* data, size_t size) {
    return static_cast<uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

#if defined(__x86_64__)

#define VYK_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VYK_FOLD_TARGET inline __m128i load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Folds `lane` forward over 128 bits (by k3/k4, or 512 by k1/k2) onto `next`.
VYK_FOLD_TARGET inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folding by carry-less multiplication, in the bit-reflected domain of the
// polynomial 0x104C11DB7. Four 128-bit lanes are folded 512 bits ahead (by
// x^(512+64) and x^512 mod P, the pair k1/k2) over the whole buffer, then
// into one lane (x^(128+64) and x^128 mod P, k3/k4), which takes the
// remaining 16-byte blocks; the 128 bits left are cut to 64 (k5 = x^64 mod
// P) and Barrett-reduced to 32 (P itself and mu = x^64 / P). `crc` is the
// register as the algorithm keeps it (the complement of the CRC value), and
// `size` a multiple of 16, at least 64.
VYK_FOLD_TARGET uint32_t folded_crc32(uint32_t crc, const char* data, size_t size) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly_mu[] = {0x01db710641, 0x01f7011641};
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    size -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; size >= 64; data += 64, size -= 64) {
        x1 = fold(x1, k, load(data));
        x2 = fold(x2, k, load(data + 16));
        x3 = fold(x3, k, load(data + 32));
        x4 = fold(x4, k, load(data + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; size >= 16; data += 16, size -= 16) x1 = fold(x1, k, load(data));

    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly_mu));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool can_fold() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

// Below this the table is as fast as setting up the fold.
constexpr size_t kFoldMinimum = 64;

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, std::string_view bytes) {
    const char* data = bytes.data();
    size_t size = bytes.size();
#if defined(__x86_64__)
    if (size >= kFoldMinimum && can_fold()) {
        const size_t folded = size & ~size_t{15};
        crc = ~folded_crc32(~crc, data, folded);
        data += folded;
        size -= folded;
    }
#endif
    return zlib_crc32(crc, data, size);
}

uint32_t crc32_bit_flip(uint64_t length, uint64_t byte, unsigned bit) {
    const char flipped = static_cast<char>(1u << bit);
    // What the flip does to a one-byte message, whichever byte it holds.
    const uint32_t change = crc32_of(std::string_view(&flipped, 1)) ^ crc32_of(std::string_view("\0", 1));
    // Combining with the CRC 0 of nothing carries it over the zero bytes
    // that follow it.
    return static_cast<uint32_t>(::crc32_combine(change, 0, static_cast<z_off_t>(length - byte - 1)));
}

}  // namespace vyk
