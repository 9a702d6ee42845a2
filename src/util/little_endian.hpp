// Fixed-width unsigned integers in little-endian byte order, the order of
// every integer in the engine's own binary formats, whatever the host's.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace vyk {

// Writes `value` into the sizeof(T) bytes at `out`.
template <std::unsigned_integral T>
void store_le(char* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads a T from the sizeof(T) bytes at `in`.
template <std::unsigned_integral T>
T load_le(const char* in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(in[i])) << (8 * i);
    return value;
}

}  // namespace vyk
