/*
 * Case mapping, white-space trimming and splitting, and ASCII-case-insensitive matching over UTF-8
 * byte strings. Case mapping flips the letters of pure ASCII text by byte arithmetic, and hands
 * any other text to ICU's case mapping under the root locale. The white-space functions decode one
 * character at a time with ICU's UTF-8 macros and ask ICU for the White_Space property. Trimming
 * and splitting both build on white_space_length and return views into the caller's text, which
 * must outlive them.
 */
#include "util/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace vyk {

namespace {

bool is_ascii(std::string_view text) {
    // Empty text counts as ASCII, so the case functions return it empty without reaching ICU.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU makes its root locale on first use, under a process-wide lock of its
// own that no fork handler holds; made while the library loads, before any
// thread of ours can be making it at a fork (library_threads.hpp).
[[maybe_unused]] const icu::Locale& root_locale_made_at_load = icu::Locale::getRoot();

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    // Non-ASCII path: decode to UTF-16, map and re-encode into out; the root locale leaves out
    // language-specific rules such as the Turkish dotted i.
    unicode(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    std::string out;
    unicode(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    std::string_view rest = trim_leading_white_space(text);
    auto bytes = reinterpret_cast<const uint8_t*>(rest.data());
    int32_t end = static_cast<int32_t>(rest.size());
    while (end > 0) {
        int32_t at = end;
        UChar32 c;
        // Steps back over one whole character from end; a malformed tail gives a negative c and
        // stops the trim, so those stray bytes are kept.
        U8_PREV(bytes, 0, at, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = at;
    }
    return rest.substr(0, static_cast<size_t>(end));
}

std::string_view trim_leading_white_space(std::string_view text) {
    size_t begin = 0;
    while (size_t length = white_space_length(text, begin)) begin += length;
    return text.substr(begin);
}

size_t white_space_length(std::string_view text, size_t at) {
    if (at >= text.size()) return 0;
    auto bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t next = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, next, static_cast<int32_t>(text.size()), c);
    // Malformed bytes (negative c) count as not white space. The length is in bytes: U+3000 is E3
    // 80 80, so 3 is returned.
    if (c < 0 || !u_isUWhiteSpace(c)) return 0;
    return static_cast<size_t>(next) - at;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (size_t length = white_space_length(text, at)) at += length;
        const size_t start = at;
        while (at < text.size() && white_space_length(text, at) == 0) ++at;
        // Skips the empty run left when the text ends in white space: "  a b " gives "a" and "b".
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

size_t find_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return std::string_view::npos;
    // Tries every start offset in turn; an empty needle matches at 0.
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (equal_ignoring_ascii_case(text.substr(at, needle.size()), needle)) return at;
    }
    return std::string_view::npos;
}

}  // namespace vyk
