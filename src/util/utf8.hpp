// UTF-8 validation and lossy decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Why `bytes` is not UTF-8, or nothing when it is: "invalid utf-8 sequence
// of {n} bytes from index {i}" (the maximal subpart at i, where the valid
// prefix ends) or "incomplete utf-8 byte sequence from index {i}" when the
// bytes end inside a sequence.
std::optional<std::string> utf8_error(std::string_view bytes);

// `bytes` as UTF-8 text with each ill-formed sequence replaced by U+FFFD.
// A replacement covers the longest prefix of a well-formed sequence that the
// bytes begin (its maximal subpart), or one byte when there is none, so
// "\xE2\x82" becomes one U+FFFD and "\xFF\xFF" two.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vyk
