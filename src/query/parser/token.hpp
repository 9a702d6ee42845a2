// Tokens of SQL text, as produced by the tokenizer.
//
// A word is an identifier or a keyword: unquoted words keep their text as
// written and are matched against keywords without regard to ASCII case;
// quoted words ("x" or `x`) hold the text between the quotes with doubled
// quotes undone and never match a keyword. Numbers keep their source text;
// string tokens hold their value. Comments and white space are dropped.
//
// A token is a small value that views its text: the SQL text itself, or,
// for a quoted string or word whose doubled quotes had to be undone, text
// kept by the tokenizer that read it. Either lives as long as the tokenizer
// and the SQL text do.
#pragma once

#include <cstdint>
#include <string_view>

namespace vyk::sql {

// 1-based line and column (in characters) of a token's first character.
struct Location {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

enum class TokenKind : std::uint8_t {
    Word,
    Number,
    SingleQuoted,    // 'text'
    NationalString,  // N'text'
    HexString,       // X'digits'
    DollarQuoted,    // $tag$text$tag$ (`quote_tag` holds the tag)
    Placeholder,     // ? or $1
    // Punctuation and operators.
    LParen, RParen, Comma, Semicolon, Period,
    Plus, Minus, Star, Slash, Percent, Concat,  // || is Concat
    Eq, NotEq, Lt, LtEq, Gt, GtEq, Spaceship,   // NotEq covers <> and !=
    Ampersand, Pipe, Caret, ShiftLeft, ShiftRight,
    DoubleColon, Arrow,  // Arrow is => of a named argument
    Eof,
};

struct Token {
    TokenKind kind = TokenKind::Eof;
    std::string_view text;
    char quote = 0;  // for a Word: 0, '"' or '`'
    std::string_view quote_tag;
    Location location;
};

}  // namespace vyk::sql
