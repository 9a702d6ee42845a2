// The folded CRC-32 gives zlib's bytes for every length, alignment and
// starting value, including the lengths where folding starts and the
// sub-16-byte tails it leaves to the table.
#include "util/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>
#include <string>

namespace vyk {
namespace {

// The reference value comes from zlib's crc32_z, which takes a size_t length.
uint32_t zlib_crc(uint32_t crc, std::string_view bytes) {
    return static_cast<uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

TEST(Crc32Test, MatchesZlibForEveryLengthAlignmentAndStart) {
    // A fixed seed keeps the random buffer the same on every run.
    std::mt19937_64 random(7);
    std::string buffer(70000, '\0');
    for (char& c : buffer) c = static_cast<char>(random());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    // These lengths sit around 4096 and 65536, plus one near the end of the buffer.
    for (size_t n : {4095, 4096, 4097, 4110, 65536, 69000}) lengths.push_back(n);
    // Offsets 0, 3, 6, 9, 12 and 15 shift the data's start against alignment; 15 + 69000 still
    // fits in 70000.
    for (size_t offset = 0; offset < 16; offset += 3) {
        for (size_t length : lengths) {
            const std::string_view bytes = std::string_view(buffer).substr(offset, length);
            // The nonzero starting values check that a running CRC is carried into the update, not
            // only a start from zero.
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                ASSERT_EQ(crc32_update(start, bytes), zlib_crc(start, bytes))
                    << "length " << length << " offset " << offset << " start " << start;
            }
        }
    }
}

TEST(Crc32Test, KnownValuesAndPiecewiseUpdates) {
    EXPECT_EQ(crc32_of(""), 0u);
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_of(std::string(4096, '\0')), zlib_crc(0, std::string(4096, '\0')));
    const std::string text(1000, 'x');
    uint32_t piecewise = 0;
    // With 97-byte pieces, 1000 = 10 * 97 + 30, so the last piece is short because substr clamps
    // it; chained updates must equal one pass.
    for (size_t at = 0; at < text.size(); at += 97) piecewise = crc32_update(piecewise, std::string_view(text).substr(at, 97));
    EXPECT_EQ(piecewise, crc32_of(text));
}

TEST(Crc32Test, ABitFlipChangesTheCrcByWhatItsPlaceGives) {
    std::mt19937_64 random(11);
    std::string message(70000, '\0');
    for (char& c : message) c = static_cast<char>(random());
    struct Case {
        size_t length, byte;
        unsigned bit;
    };
    for (const Case& c : {Case{1, 0, 0}, Case{1, 0, 7}, Case{9, 3, 5}, Case{13, 12, 1}, Case{4096, 0, 0},
                          Case{4097, 4000, 6}, Case{70000, 4, 2}, Case{70000, 69999, 7}}) {
        const std::string_view original = std::string_view(message).substr(0, c.length);
        std::string flipped(original);
        flipped[c.byte] ^= static_cast<char>(1u << c.bit);
        // CRC-32 is linear, so flipping one bit XORs the CRC with a value that depends only on
        // length, byte and bit, which crc32_bit_flip computes without the data.
        EXPECT_EQ(crc32_of(flipped), crc32_of(original) ^ crc32_bit_flip(c.length, c.byte, c.bit))
            << "length " << c.length << " byte " << c.byte << " bit " << c.bit;
    }
}

}  // namespace
}  // namespace vyk
