/*
 * Encodes bytes as padded base64 and decodes it back, working on 24-bit groups of three bytes or
 * four symbols; decoding refuses text of wrong length or with a symbol outside the alphabet.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace vyk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: each alphabet symbol maps to its 6-bit index, and every other byte, '='
// included, maps to -1.
constexpr std::array<int8_t, 256> decoding_table() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[uint8_t(kAlphabet[i])] = int8_t(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecoding = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                               uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[group >> shift & 63]);
    }
    // One or two bytes remain: "Ma" makes group 0x4D6100, giving T, W, E and one '='; a lone "M"
    // gives two symbols and "==".
    const size_t left = bytes.size() - i;
    if (left > 0) {
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (left == 2) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[group >> 18 & 63]);
        out.push_back(kAlphabet[group >> 12 & 63]);
        out.push_back(left == 2 ? kAlphabet[group >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    const size_t symbols = text.size() - padding;
    for (size_t i = 0; i < symbols; ++i) {
        const int8_t value = kDecoding[uint8_t(text[i])];
        if (value < 0) return std::nullopt;
        group = group << 6 | uint32_t(value);
        // Each fourth symbol completes 24 bits; older bits shifted above them fall away in the
        // char casts.
        if (i % 4 == 3) {
            out.push_back(char(group >> 16));
            out.push_back(char(group >> 8));
            out.push_back(char(group));
        }
    }
    // A partial last group is shifted up to 24 bits: "TWE=" leaves 18 bits, which shifted by 6
    // yield 0x4D and 0x61.
    if (padding == 1) {
        group <<= 6;
        out.push_back(char(group >> 16));
        out.push_back(char(group >> 8));
    } else if (padding == 2) {
        group <<= 12;
        out.push_back(char(group >> 16));
    }
    return out;
}

}  // namespace vyk
