#include "util/base64.hpp"

#include <cstdint>

namespace vyk {

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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

}  // namespace vyk
