// CRC-32 as zlib, gzip and IEEE 802.3 compute it (CRC-32/ISO-HDLC).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>

namespace vyk {

// Continues `crc` (0 to start) over `bytes`.
inline uint32_t crc32_update(uint32_t crc, std::string_view bytes) {
    return static_cast<uint32_t>(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

inline uint32_t crc32_of(std::string_view bytes) { return crc32_update(0, bytes); }

}  // namespace vyk
