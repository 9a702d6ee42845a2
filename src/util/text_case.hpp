// Case mapping and white space of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace vyk {

// `text` (UTF-8) with the full Unicode lower-case mapping, final sigma
// included; ill-formed sequences become U+FFFD. ASCII text takes a fast path.
std::string to_lower(std::string_view text);
// The same with the full Unicode upper-case mapping (a text may grow: "ß"
// becomes "SS").
std::string to_upper(std::string_view text);
// `text` without its leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace vyk
