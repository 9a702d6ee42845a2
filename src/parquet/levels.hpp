// The RLE / bit-packed hybrid encoding of definition levels.
//
// A sequence of runs, each opening with a varint header h:
//   h even: an RLE run of h >> 1 copies of one value, stored in
//           ceil(bit_width / 8) little-endian bytes;
//   h odd:  a bit-packed run of (h >> 1) groups of 8 values, each value
//           bit_width bits, packed least significant bit first.
// Only the last bit-packed run may be padded past the number of values.
// In a data page v1 the encoded levels are prefixed by their byte length as
// a little-endian uint32.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk::parquet {

// Appends the levels (each below 2^bit_width, bit_width 1..8) in hybrid
// form: runs of 8 or more equal values as RLE runs, the rest bit-packed.
void encode_levels(std::span<const uint8_t> levels, int bit_width, std::string& out);

class LevelDecoder {
public:
    LevelDecoder() = default;
    LevelDecoder(std::string_view bytes, int bit_width) : bytes_(bytes), bit_width_(bit_width) {}

    // Decodes the next out.size() levels; fails (Parquet) when the runs end
    // early, are damaged, or hold a level above `max_level`.
    Status decode(std::span<uint8_t> out, uint8_t max_level);

private:
    Status next_run();

    std::string_view bytes_;
    size_t pos_ = 0;
    int bit_width_ = 0;
    // The current run: an RLE value repeated, or bit-packed values from
    // `packed` at bit `packed_bit`.
    bool rle_ = true;
    uint8_t rle_value_ = 0;
    uint64_t remaining_ = 0;
    const uint8_t* packed_ = nullptr;
    uint64_t packed_bit_ = 0;
};

}  // namespace vyk::parquet
