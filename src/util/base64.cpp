#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace vyk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decoding_table() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[uint8_t(kAlphabet[i])] = int8_t(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecoding = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out[o++] = kAlphabet[group >> 18];
        out[o++] = kAlphabet[(group >> 12) & 63];
        out[o++] = kAlphabet[(group >> 6) & 63];
        out[o++] = kAlphabet[group & 63];
    }
    const size_t tail = bytes.size() - i;
    if (tail > 0) {
        const uint32_t group = byte(i) << 16 | (tail == 2 ? byte(i + 1) << 8 : 0);
        out[o++] = kAlphabet[group >> 18];
        out[o++] = kAlphabet[(group >> 12) & 63];
        if (tail == 2) out[o] = kAlphabet[(group >> 6) & 63];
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
        if (i % 4 == 3) {
            out.push_back(char(group >> 16));
            out.push_back(char(group >> 8));
            out.push_back(char(group));
        }
    }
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
