// Splits SQL text into tokens (see token.hpp), one token per call, so that a
// parser holds only the few tokens it looks ahead at.
//
// Identifiers start with a Unicode letter or "_" and go on with letters,
// digits and "_". Strings are single-quoted with '' standing for one quote;
// a backslash has no special meaning. Comments are "--" to the end of the
// line and "/* ... */", which may nest. The text ends with an Eof token.
#pragma once

#include <deque>
#include <expected>
#include <string>
#include <string_view>

#include "sql/parser/token.hpp"

namespace vyk::sql {

// A tokenizer failure: what went wrong and where.
struct TokenizeError {
    std::string message;
    Location location;
};

// Walks the text one code point at a time, tracking line and column.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view sql) : sql_(sql) {}
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // The next token; Eof at the end of the text and on every call after it.
    std::expected<Token, TokenizeError> next();

private:
    using Step = std::expected<void, TokenizeError>;

    bool at_end() const { return pos_ >= sql_.size(); }
    int32_t peek(size_t ahead = 0) const;
    int32_t advance();
    std::unexpected<TokenizeError> error(std::string message, Location at) const;

    Step skip_space_and_comments();
    Step skip_block_comment();
    Step next_token(Token& token);
    Step word(Token& token);
    Step number(Token& token);
    Step quoted_string(Token& token);
    Step quoted_identifier(Token& token, char quote);
    Step quoted_text(Token& token, char quote, std::string message);
    Step dollar(Token& token);
    Step punctuation(Token& token);

    std::string_view sql_;
    size_t pos_ = 0;
    Location here_;
    // Texts of the quoted tokens whose doubled quotes were undone; a deque
    // so that the tokens' views stay valid as it grows.
    std::deque<std::string> unquoted_;
};

// " at Line: L, Column: C", the position text that follows error messages.
std::string location_text(Location location);

}  // namespace vyk::sql
