// Base64 in the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "="
// padding and no line breaks: every 3 input bytes become 4 characters, and a
// final group of 1 or 2 bytes becomes 4 characters ending in "==" or "=".
#pragma once

#include <string>
#include <string_view>

namespace vyk {

// Exactly 4 * ceil(n / 3) characters for n bytes, in one allocation.
std::string base64_encode(std::string_view bytes);

}  // namespace vyk
