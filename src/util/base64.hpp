// Base64 in the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "="
// padding and no line breaks: every 3 input bytes become 4 characters, and a
// final group of 1 or 2 bytes becomes 4 characters ending in "==" or "=".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// Exactly 4 * ceil(n / 3) characters for n bytes, in one allocation.
std::string base64_encode(std::string_view bytes);

// The decoded bytes; none when the text is not padded base64 of the
// standard alphabet (its length a multiple of 4, "=" only at the end).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vyk
