// CRC-32 as zlib, gzip and IEEE 802.3 compute it (CRC-32/ISO-HDLC).
//
// Page and log checksums run over every byte a table store writes and
// reads, so on x86-64 processors with carry-less multiplication the bulk of
// a buffer is folded 64 bytes at a time (crc32.cpp); the last bytes, and
// every byte on other processors, go through zlib's crc32_z. The result is
// the same bytes either way.
#pragma once

#include <cstdint>
#include <string_view>

namespace vyk {

// Continues `crc` (0 to start) over `bytes`.
uint32_t crc32_update(uint32_t crc, std::string_view bytes);

inline uint32_t crc32_of(std::string_view bytes) { return crc32_update(0, bytes); }

// What flipping bit `bit` (0 the lowest) of the byte at `byte` does to the
// CRC-32 of a message of `length` bytes: the CRC of the flipped message is
// that of the original xor this. CRC-32 is affine in the message bits, so
// the change depends on the bit's place alone: the CRC of that one bit
// carried over the `length - byte - 1` bytes after it, in O(log length).
uint32_t crc32_bit_flip(uint64_t length, uint64_t byte, unsigned bit);

}  // namespace vyk
