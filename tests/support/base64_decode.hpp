// A base64 decoder of the tests' own, reading back what the engine encodes
// without sharing its code. Answers nullopt for anything but canonical
// standard-alphabet base64 with "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyk::testing {

inline std::optional<std::string> base64_decode(std::string_view text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const std::string_view group = text.substr(i, 4);
        const bool last = i + 4 == text.size();
        const size_t padding = group.ends_with("==") ? 2 : group.ends_with('=') ? 1 : 0;
        if (padding > 0 && !last) return std::nullopt;
        unsigned bits = 0;
        for (size_t j = 0; j < 4 - padding; ++j) {
            const size_t digit = kAlphabet.find(group[j]);
            if (digit == std::string_view::npos) return std::nullopt;
            bits |= static_cast<unsigned>(digit) << (18 - 6 * j);
        }
        out += static_cast<char>(bits >> 16);
        if (padding < 2) out += static_cast<char>(bits >> 8);
        if (padding < 1) out += static_cast<char>(bits);
    }
    return out;
}

}  // namespace vyk::testing
