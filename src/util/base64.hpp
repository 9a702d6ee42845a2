// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyk {

std::string base64_encode(std::string_view bytes);

// The decoded bytes; none when the text is not padded base64 of the
// standard alphabet (its length a multiple of 4, '=' only at the end).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vyk
