/*
 * Compresses and decompresses page bytes, either stored uncompressed or with Snappy. compress
 * appends to an output string, and every codec other than Uncompressed is compressed with Snappy.
 * decompress checks the declared size before allocating anything and returns a view either into
 * the input or into the caller's buffer.
 */
#include "parquet/compression.hpp"

#include <snappy.h>

#include "parquet/error.hpp"

namespace vyk::parquet {

namespace {

// A Snappy element of n bytes expands to at most 64 bytes (a 3-byte copy);
// anything claiming more is damaged.
constexpr size_t kSnappyMaxExpansion = 22;

}  // namespace

void compress(Codec codec, std::string_view bytes, std::string& out) {
    if (codec == Codec::Uncompressed) {
        out.append(bytes);
        return;
    }
    const size_t start = out.size();
    // Grows the output to Snappy's worst-case bound, then shrinks it to the bytes actually
    // written.
    out.resize(start + snappy::MaxCompressedLength(bytes.size()));
    size_t written = 0;
    snappy::RawCompress(bytes.data(), bytes.size(), out.data() + start, &written);
    out.resize(start + written);
}

Result<std::string_view> decompress(int32_t codec, std::string_view compressed, size_t uncompressed_size,
                                    std::string& buffer) {
    switch (Codec(codec)) {
        case Codec::Uncompressed:
            if (compressed.size() != uncompressed_size)
                return fail(parquet_error("Uncompressed page of " + std::to_string(compressed.size()) +
                                          " bytes claims " + std::to_string(uncompressed_size)));
            // No copy is made, so the view stays tied to the input bytes and the buffer is left
            // untouched.
            return compressed;
        case Codec::Snappy: {
            size_t length = 0;
            // Rejects a declared length that disagrees with the page header or exceeds 22 times
            // the compressed size before allocating. For example, 100 compressed bytes may claim
            // at most 2200.
            if (!snappy::GetUncompressedLength(compressed.data(), compressed.size(), &length) ||
                length != uncompressed_size || length > compressed.size() * kSnappyMaxExpansion)
                return fail(parquet_error("Corrupt snappy compressed data"));
            bool decoded = false;
            // The decompressor writes every byte, so none is zeroed first.
            buffer.resize_and_overwrite(length, [&](char* out, size_t size) {
                decoded = snappy::RawUncompress(compressed.data(), compressed.size(), out);
                // The full size is kept even when decoding fails. The failure is then reported
                // through the decoded flag.
                return size;
            });
            if (!decoded) return fail(parquet_error("Corrupt snappy compressed data"));
            // The view refers to the buffer and is valid only until the buffer is next changed.
            return std::string_view(buffer);
        }
        default: return fail(parquet_error("Unsupported compression codec " + codec_name(codec)));
    }
}

}  // namespace vyk::parquet
