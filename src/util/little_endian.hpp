// Fixed-width unsigned integers in little-endian byte order, as the engine's
// own binary formats store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyk {

template <class T>
void append_le(std::string& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes sizeof(T) bytes at `out`.
template <class T>
void write_le(char* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads sizeof(T) bytes at the start of `bytes`, which must hold them.
template <class T>
T load_le(std::string_view bytes) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return value;
}

}  // namespace vyk
