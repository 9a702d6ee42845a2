/*
 * Checks the SQL tokenizer on the kind and text of each token it yields and on each token's line
 * and column. tokenize drains a Tokenizer by calling next until it hands back Eof. lex turns the
 * tokens into "<kind number>:<text>" strings, and tok builds the expected strings the same way, so
 * the cases never spell out kind numbers.
 */
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "query/parser/tokenizer.hpp"

namespace vyk::sql {
namespace {

// Every token of `sql`, Eof included, or the tokenizer's failure.
std::expected<std::vector<Token>, TokenizeError> tokenize(Tokenizer& tokenizer) {
    // Eof is pushed before returning, so a successful result always ends with it. A false from
    // next stops at once with failure().
    std::vector<Token> tokens;
    for (;;) {
        Token token;
        if (!tokenizer.next(token)) return std::unexpected(tokenizer.failure());
        tokens.push_back(token);
        if (token.kind == TokenKind::Eof) return tokens;
    }
}

// Each token as "<kind number>:<text>", the quote character appended to
// quoted words, Eof left out.
std::vector<std::string> lex(std::string_view sql) {
    Tokenizer tokenizer(sql);
    auto tokens = tokenize(tokenizer);
    // EXPECT rather than ASSERT, since this function returns a value; on failure the empty vector
    // makes the caller's comparison fail too.
    EXPECT_TRUE(tokens.has_value()) << sql;
    std::vector<std::string> out;
    if (!tokens) return out;
    for (const Token& t : *tokens) {
        if (t.kind == TokenKind::Eof) break;
        std::string text = std::to_string(static_cast<int>(t.kind)) + ":" + std::string(t.text);
        if (t.quote) text += t.quote;
        // A dollar-quoted string's tag follows a "|", so $t$x$$y$t$ becomes the DollarQuoted text
        // x$$y plus "|t".
        if (!t.quote_tag.empty()) text += "|" + std::string(t.quote_tag);
        out.push_back(text);
    }
    return out;
}

std::string tok(TokenKind kind, std::string text) { return std::to_string(static_cast<int>(kind)) + ":" + text; }

TEST(TokenizerTest, SplitsTextIntoTokens) {
    using K = TokenKind;
    struct Case {
        const char* sql;
        std::vector<std::string> tokens;
    };
    // Two cases rest on comment rules. In "1-- 2\n-3" the -- runs to the line end, so 2 disappears
    // and only the sign before 3 survives. In "a--" only a is left.
    const Case cases[] = {
        // Numbers keep their text; a sign is never part of one.
        {"1 2.50 .5 1e3 1E-7 3.e2 -4", {tok(K::Number, "1"), tok(K::Number, "2.50"), tok(K::Number, ".5"),
                                        tok(K::Number, "1e3"), tok(K::Number, "1E-7"), tok(K::Number, "3.e2"),
                                        tok(K::Minus, "-"), tok(K::Number, "4")}},
        // "1e" is a number followed by a word, as is "2x".
        {"1e 2x", {tok(K::Number, "1"), tok(K::Word, "e"), tok(K::Number, "2"), tok(K::Word, "x")}},
        {"'it''s' '' N'n' x'0A' 'multi\nline'",
         {tok(K::SingleQuoted, "it's"), tok(K::SingleQuoted, ""), tok(K::NationalString, "n"),
          tok(K::HexString, "0A"), tok(K::SingleQuoted, "multi\nline")}},
        {"\"a\"\"b\" `c``d` \"\" Ünï_1 _x 名前",
         {tok(K::Word, "a\"b") + "\"", tok(K::Word, "c`d") + "`", tok(K::Word, "") + "\"", tok(K::Word, "Ünï_1"),
          tok(K::Word, "_x"), tok(K::Word, "名前")}},
        {"? $1 $$a$b$$ $t$x$$y$t$",
         {tok(K::Placeholder, "?"), tok(K::Placeholder, "$1"), tok(K::DollarQuoted, "a$b"),
          tok(K::DollarQuoted, "x$$y") + "|t"}},
        {"a<=>b<=c>=d<>e!=f||g::h=>i<<j>>k",
         {tok(K::Word, "a"), tok(K::Spaceship, "<=>"), tok(K::Word, "b"), tok(K::LtEq, "<="), tok(K::Word, "c"),
          tok(K::GtEq, ">="), tok(K::Word, "d"), tok(K::NotEq, "<>"), tok(K::Word, "e"), tok(K::NotEq, "!="),
          tok(K::Word, "f"), tok(K::Concat, "||"), tok(K::Word, "g"), tok(K::DoubleColon, "::"), tok(K::Word, "h"),
          tok(K::Arrow, "=>"), tok(K::Word, "i"), tok(K::ShiftLeft, "<<"), tok(K::Word, "j"),
          tok(K::ShiftRight, ">>"), tok(K::Word, "k")}},
        // Comments, nested block comments and Unicode white space vanish.
        {"a -- x\nb /* c /* d */ e */ c\u00a0d\u3000e",
         {tok(K::Word, "a"), tok(K::Word, "b"), tok(K::Word, "c"), tok(K::Word, "d"), tok(K::Word, "e")}},
        {"a--", {tok(K::Word, "a")}},
        {"1-- 2\n-3", {tok(K::Number, "1"), tok(K::Minus, "-"), tok(K::Number, "3")}},
    };
    for (const Case& c : cases) EXPECT_EQ(lex(c.sql), c.tokens) << c.sql;
}

TEST(TokenizerTest, LocationsCountLinesAndCharacters) {
    Tokenizer tokenizer("SELECT 'é',\n  \"ü\" /* x\ny */ z");
    auto tokens = tokenize(tokenizer);
    ASSERT_TRUE(tokens.has_value());
    std::vector<std::pair<uint32_t, uint32_t>> at;
    for (const Token& t : *tokens) at.emplace_back(t.location.line, t.location.column);
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{1, 1}, {1, 8}, {1, 11}, {2, 3}, {3, 6}, {3, 7}};
    EXPECT_EQ(at, expected);

    // Quoted text across lines, with a doubled quote and characters of
    // several bytes after the breaks.
    Tokenizer multiline("\t'ab\ncd''é' x\n  é_1 \"q\nü\" 42");
    tokens = tokenize(multiline);
    ASSERT_TRUE(tokens.has_value());
    at.clear();
    for (const Token& t : *tokens) at.emplace_back(t.location.line, t.location.column);
    expected = {{1, 2}, {2, 8}, {3, 3}, {3, 7}, {4, 4}, {4, 6}};
    EXPECT_EQ(at, expected);
}

}  // namespace
}  // namespace vyk::sql
