// Splits SQL text into tokens (see token.hpp), one token per call, so that a
// parser holds only the few tokens it looks ahead at.
//
// Identifiers start with a Unicode letter or "_" and go on with letters,
// digits and "_". Strings are single-quoted with '' standing for one quote;
// a backslash has no special meaning. Comments are "--" to the end of the
// line and "/* ... */", which may nest. The text ends with an Eof token.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "query/parser/token.hpp"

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

    // Reads the next token into `token`: Eof at the end of the text and on
    // every call after it. False when the text fails to tokenize; failure()
    // then says why, and no further call may be made.
    bool next(Token& token);
    const TokenizeError& failure() const { return failure_; }

private:
    bool at_end() const { return pos_ >= sql_.size(); }
    int32_t peek(size_t ahead = 0) const;
    int32_t advance();
    // Moves past the ASCII characters at the cursor that `keep` takes (never
    // a line break).
    template <class Keep>
    void advance_ascii(Keep&& keep);
    bool fail(std::string message, Location at);

    bool skip_space_and_comments();
    bool skip_block_comment();
    bool next_token(Token& token);
    bool word(Token& token);
    bool number(Token& token);
    bool quoted_string(Token& token);
    bool quoted_identifier(Token& token, char quote);
    bool quoted_text(Token& token, char quote, std::string_view message);
    bool dollar(Token& token);
    bool punctuation(Token& token);

    std::string_view sql_;
    size_t pos_ = 0;
    Location here_;
    TokenizeError failure_;
    // Texts of the quoted tokens whose doubled quotes were undone; a deque
    // so that the tokens' views stay valid as it grows.
    std::deque<std::string> unquoted_;
};

// " at Line: L, Column: C", the position text that follows error messages.
std::string location_text(Location location);

}  // namespace vyk::sql
