/*
 * Checks that utf8_lossy replaces each maximal ill-formed piece of input with one U+FFFD, that
 * is_valid_utf8 agrees with it, and that to_lower lowers both ASCII and non-ASCII letters.
 */
#include <gtest/gtest.h>

#include "util/text_case.hpp"
#include "util/utf8.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

TEST(Utf8LossyTest, ReplacesEachMaximalIllFormedSubpart) {
    // U+FFFD encoded in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xFF\xFE", fffd + fffd},
        {"\xE2\x82", fffd},                      // truncated three-byte sequence
        {"\xE2\x82" "A", fffd + "A"},
        {"\xF0\x9F\x98", fffd},                  // truncated four-byte sequence
        {"\xC0\xAF", fffd + fffd},               // overlong form: no valid prefix
        {"\xED\xA0\x80", fffd + fffd + fffd},    // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"x\x00y"s, "x\x00y"s},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8_lossy(input), expected) << ::testing::PrintToString(input);
        // Input is valid exactly when the lossy conversion leaves it unchanged, so each case also
        // checks the validator.
        EXPECT_EQ(is_valid_utf8(input), input == expected) << ::testing::PrintToString(input);
    }
}

TEST(TextCaseTest, LowerCasesAsciiAndUnicode) {
    EXPECT_EQ(to_lower("Orders__Shard_1"), "orders__shard_1");
    EXPECT_EQ(to_lower("ÜBERSICHT"), "übersicht");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(to_lower(""), "");
}

}  // namespace
}  // namespace vyk
