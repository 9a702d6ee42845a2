/*
 * Tests the JSON reader three ways. read_text decodes a whole document as one string and marks a
 * refusal with a "refused: " prefix. skim skips one value and then calls finish, so syntax alone
 * decides. A hand-driven loop checks the nesting limit of begin_array. Every expected refusal
 * carries the line and column at which reading stopped.
 */
#include "util/json_reader.hpp"

#include <gtest/gtest.h>

#include "util/json_record.hpp"

namespace vyk {
namespace {

std::string read_text(std::string_view json) {
    auto result = read_json_document<read_json_string>(json);
    if (result) return *result;
    // A refusal here is read as a Serialization error. The prefix keeps a decoded string from
    // looking like an error text.
    return "refused: " + result.error().as<err::Serialization>()->text;
}

TEST(JsonReaderTest, StringsAreUnescapedAndCheckedForUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xf0\x9f\x98\x80 \x7f\"", "\xf0\x9f\x98\x80 \x7f"},
        {R"("\ud83d")", "refused: lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud83d\u0041")", "refused: lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\ude00")", "refused: lone trailing surrogate in hex escape at line 1 column 7"},
        {R"("\x")", "refused: invalid escape at line 1 column 3"},
        {R"("\u12G4")", "refused: invalid escape at line 1 column 6"},
        {"\"a\tb\"", "refused: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xc3\"", "refused: invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "refused: invalid unicode code point at line 1 column 4"},
        {"\"abc", "refused: EOF while parsing a string at line 1 column 4"},
    };
    // Streaming the input after the check puts the offending JSON into the failure message.
    for (const auto& [json, expected] : cases) EXPECT_EQ(read_text(json), expected) << json;
}

// Skips one whole value, so that the syntax alone decides.
std::string skim(std::string_view json) {
    JsonReader reader(json);
    Status status = reader.skip_value();
    if (status) status = reader.finish();
    return status ? "accepted" : status.error().as<err::Serialization>()->text;
}

TEST(JsonReaderTest, SyntaxErrorsStopAtTheOffendingByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" {\"a\":[{}, [], \"x\", -0.5e+3, 0, 1E-2, true, false, null]}\r\n\t", "accepted"},
        {"[1,]", "expected value at line 1 column 4"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"[[]]\n ]", "trailing characters at line 2 column 2"},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(skim(json), expected) << json;
}

TEST(JsonReaderTest, DecodedNestingIsBounded) {
    // One more opening bracket than kMaxDepth allows, so the last begin_array has an array left to
    // refuse.
    const std::string deep(JsonReader::kMaxDepth + 1, '[');
    JsonReader reader(deep);
    for (size_t level = 1; level <= JsonReader::kMaxDepth; ++level) {
        // Each level goes peek, then begin_array, then next_element, which moves to the first
        // element. Here that element is the next '['.
        ASSERT_TRUE(reader.peek());
        ASSERT_TRUE(reader.begin_array()) << level;
        ASSERT_TRUE(reader.next_element());
    }
    ASSERT_TRUE(reader.peek());
    auto refused = reader.begin_array();
    ASSERT_FALSE(refused);
    // The column is where the first refused bracket sits, so this text follows any change to
    // kMaxDepth.
    EXPECT_EQ(refused.error().as<err::Serialization>()->text, "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace vyk
