// Bytes written as hexadecimal pairs, spaces between them ignored:
// bytes_from_hex("0F B0") is "\x0F\xB0".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vyk::testing {

inline std::string bytes_from_hex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ') continue;
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<char>(high * 16 + nibble));
            high = -1;
        }
    }
    return out;
}

}  // namespace vyk::testing
