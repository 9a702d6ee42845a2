// LEB128 varints for bytes the process writes and reads back itself (the
// in-memory stores' own layouts): seven bits a byte, low bits first, the top
// bit set on every byte but the last. Reading trusts the bytes to be well
// formed, so it is for nothing that came from outside the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

constexpr size_t varint_size(uint64_t n) {
    size_t size = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++size;
    }
    return size;
}

// Writes `n` at `out`; answers the byte after it.
inline char* put_varint(char* out, uint64_t n) {
    while (n >= 0x80) {
        *out++ = static_cast<char>(n | 0x80);
        n >>= 7;
    }
    *out++ = static_cast<char>(n);
    return out;
}

// Reads a varint that put_varint wrote; answers the byte after it.
inline const char* get_varint(const char* in, uint64_t& n) {
    n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<uint8_t>(*in++);
        n |= uint64_t{byte & 0x7fu} << shift;
        if (byte < 0x80) return in;
    }
}

}  // namespace vyk
