// Fixed-width unsigned integers in little-endian byte order, the order of
// every integer in the engine's own binary formats, whatever the host's.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyk {

// Writes `value` into the sizeof(T) bytes at `out`.
template <std::unsigned_integral T>
void store_le(char* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
}

// Appends the sizeof(T) bytes of `value` to `out`.
template <std::unsigned_integral T>
void append_le(std::string& out, T value) {
    char bytes[sizeof(T)];
    store_le(bytes, value);
    out.append(bytes, sizeof(T));
}

// Reads a T from the sizeof(T) bytes at `in`.
template <std::unsigned_integral T>
T load_le(const char* in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(in[i])) << (8 * i);
    return value;
}

// Reads a T from the start of `bytes`, which must hold sizeof(T) bytes.
template <std::unsigned_integral T>
T load_le(std::string_view bytes) {
    return load_le<T>(bytes.data());
}

}  // namespace vyk
