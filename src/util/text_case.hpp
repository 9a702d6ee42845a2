// Case mapping and white space of UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyk {

// `text` (UTF-8) with the full Unicode lower-case mapping, final sigma
// included; ill-formed sequences become U+FFFD. ASCII text takes a fast path.
std::string to_lower(std::string_view text);
// The same with the full Unicode upper-case mapping (a text may grow: "ß"
// becomes "SS").
std::string to_upper(std::string_view text);
// `text` without its leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view text);
// `text` without its leading Unicode White_Space characters.
std::string_view trim_leading_white_space(std::string_view text);
// The byte length of the character at `at` when it is Unicode White_Space,
// else 0.
size_t white_space_length(std::string_view text, size_t at);
// The maximal runs of `text` that hold no Unicode White_Space character.
std::vector<std::string_view> split_white_space(std::string_view text);

// Keyword tests of statement text: ASCII letters match in either case, every
// other byte must be equal.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// The offset of the first occurrence of `needle`, or npos.
size_t find_ignoring_ascii_case(std::string_view text, std::string_view needle);

}  // namespace vyk
