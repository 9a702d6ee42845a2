// Case mapping of names.
#pragma once

#include <string>
#include <string_view>

namespace vyk {

// `text` (UTF-8) with the full Unicode lower-case mapping, final sigma
// included; ill-formed sequences become U+FFFD. ASCII text takes a fast path.
std::string to_lower(std::string_view text);

}  // namespace vyk
