/*
 * Writes and reads definition levels in the hybrid encoding laid out in levels.hpp. encode_levels
 * appends complete runs to a caller's buffer. A LevelDecoder walks a byte view one run at a time:
 * next_run parses a header and checks that the run fits in the bytes left, and decode drains the
 * current run into the output. Because the run state stays in the members, repeated decode calls
 * carry on where the last one stopped.
 */
#include "parquet/levels.hpp"

#include <algorithm>

#include "parquet/error.hpp"

namespace vyk::parquet {

namespace {

// Unsigned LEB128: seven bits per byte, lowest bits first, with the top bit set while more bytes
// follow; e.g. 300 becomes 0xAC 0x02.
void put_varint(uint64_t value, std::string& out) {
    while (value >= 0x80) {
        out.push_back(char(uint8_t(value) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
}

// Counts the values equal to levels[from], starting at from, so the result is at least 1 whenever
// from is in range.
size_t equal_run(std::span<const uint8_t> levels, size_t from) {
    size_t end = from;
    while (end < levels.size() && levels[end] == levels[from]) ++end;
    return end - from;
}

constexpr size_t kMinRleRun = 8;

EngineError bad_levels(const std::string& what) { return parquet_error("Definition levels damaged: " + what); }

}  // namespace

void encode_levels(std::span<const uint8_t> levels, int bit_width, std::string& out) {
    size_t i = 0;
    while (i < levels.size()) {
        const size_t run = equal_run(levels, i);
        // The RLE value goes out as a single byte, which is enough because bit_width is at most 8.
        if (run >= kMinRleRun) {
            put_varint(uint64_t(run) << 1, out);
            out.push_back(char(levels[i]));
            i += run;
            continue;
        }
        // Groups of 8 until a long run starts (or the levels end, the last
        // group padded with zeros).
        const size_t start = i;
        size_t groups = 0;
        // The first group is always taken so the loop makes progress. Later groups stop once a run
        // of kMinRleRun or more starts at a group boundary. i can step past the end, so the last
        // group covers the padding; e.g. 3 levels give one group and header 3.
        while (i < levels.size() && (groups == 0 || equal_run(levels, i) < kMinRleRun)) {
            i += 8;
            ++groups;
        }
        put_varint(uint64_t(groups) << 1 | 1, out);
        // The offset is kept rather than a pointer because append may reallocate. A group of 8
        // values of bit_width bits fills exactly bit_width bytes, zeroed so that only set bits
        // need writing.
        const size_t first_byte = out.size();
        out.append(groups * size_t(bit_width), '\0');
        auto* packed = reinterpret_cast<uint8_t*>(out.data() + first_byte);
        const size_t end = std::min(i, levels.size());
        for (size_t k = start; k < end; ++k) {
            // Value k starts at bit (k - start) * bit_width, least significant bit first; e.g.
            // levels 1, 0, 1 at width 1 pack into the byte 0x05.
            const size_t bit = (k - start) * size_t(bit_width);
            for (int b = 0; b < bit_width; ++b)
                if (levels[k] >> b & 1) packed[(bit + b) >> 3] |= uint8_t(1u << ((bit + b) & 7));
        }
    }
}

// The header varint is read seven bits at a time until a byte without the top bit. A shift
// reaching 64 or the bytes running out fails, so truncated data is reported rather than read past.
Status LevelDecoder::next_run() {
    uint64_t header = 0;
    for (int shift = 0;; shift += 7) {
        if (shift >= 64) return fail(bad_levels("run header too long"));
        if (pos_ >= bytes_.size()) return fail(bad_levels("fewer levels than values"));
        const uint8_t b = uint8_t(bytes_[pos_++]);
        header |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    const uint64_t count = header >> 1;
    if (count == 0) return fail(bad_levels("empty run"));
    const size_t left = bytes_.size() - pos_;
    if (header & 1) {
        // count groups of 8 values, bit_width bytes per group.
        if (count > left / size_t(bit_width_)) return fail(bad_levels("bit-packed run longer than the data"));
        rle_ = false;
        packed_ = reinterpret_cast<const uint8_t*>(bytes_.data() + pos_);
        packed_bit_ = 0;
        remaining_ = count * 8;
        pos_ += count * size_t(bit_width_);
    } else {
        // An RLE value takes ceil(bit_width / 8) bytes; the value is read from the first byte and
        // the whole width is skipped.
        const size_t width = (size_t(bit_width_) + 7) / 8;
        if (left < width) return fail(bad_levels("RLE run longer than the data"));
        rle_ = true;
        rle_value_ = uint8_t(bytes_[pos_]);
        remaining_ = count;
        pos_ += width;
    }
    return {};
}

// Each level is checked against max_level as it is copied out. remaining_ survives between calls,
// so padding in the last bit-packed group is consumed only if a caller asks for that many levels.
Status LevelDecoder::decode(std::span<uint8_t> out, uint8_t max_level) {
    size_t filled = 0;
    while (filled < out.size()) {
        if (remaining_ == 0) VYK_TRY(next_run());
        // Takes as many as both the run and the output allow; e.g. 5 left in the run and 3 slots
        // free takes 3 and leaves 2 for the next call.
        const size_t n = size_t(std::min<uint64_t>(remaining_, out.size() - filled));
        if (rle_) {
            if (rle_value_ > max_level) return fail(bad_levels("level above the column's maximum"));
            std::fill_n(out.begin() + filled, n, rle_value_);
        } else {
            for (size_t k = 0; k < n; ++k, packed_bit_ += size_t(bit_width_)) {
                uint8_t level = 0;
                for (int b = 0; b < bit_width_; ++b) {
                    const uint64_t bit = packed_bit_ + b;
                    level |= uint8_t((packed_[bit >> 3] >> (bit & 7) & 1) << b);
                }
                if (level > max_level) return fail(bad_levels("level above the column's maximum"));
                out[filled + k] = level;
            }
        }
        remaining_ -= n;
        filled += n;
    }
    return {};
}

}  // namespace vyk::parquet
