/*
 * Turns SQL text into tokens, one per next() call. Each call skips white space and comments,
 * stamps the token with the current line and column, and picks a reader by the first code point:
 * prefixed strings, words, numbers, quoted text, dollar forms, placeholders or punctuation. pos_
 * counts bytes while here_ counts lines and code points, so each cursor move goes through
 * advance() except punctuation's ASCII-only jump. Token text is a view into the SQL or into
 * unquoted_, so tokens stay valid only while both live. Errors carry the location where the token
 * or comment began.
 */
#include "sql/parser/tokenizer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vyk::sql {

namespace {

// Below every code point, so the class tests below reject it through their c >= 0 checks.
constexpr UChar32 kEnd = -1;
// What peek() answers for a malformed UTF-8 sequence.
constexpr UChar32 kMalformed = kEnd - 1;

bool is_ascii(UChar32 c) { return c >= 0 && c < 0x80; }
bool is_ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The ASCII answers are those of ICU's tables, without the call.
bool is_identifier_start(UChar32 c) {
    if (is_ascii(c)) return c == '_' || is_ascii_letter(c);
    // c >= 0 keeps kEnd and kMalformed away from ICU.
    return c >= 0 && u_isalpha(c);
}
bool is_identifier_part(UChar32 c) {
    if (is_ascii(c)) return c == '_' || is_ascii_letter(c) || is_ascii_digit(c);
    return c >= 0 && (u_isalpha(c) || u_isdigit(c));
}
bool is_white_space(UChar32 c) {
    // ASCII white space is the space plus tab through carriage return: tab, line feed, vertical
    // tab, form feed and CR.
    if (is_ascii(c)) return c == ' ' || (c >= '\t' && c <= '\r');
    return c >= 0 && u_isUWhiteSpace(c);
}
bool is_hex_digit(UChar32 c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::expected<Token, TokenizeError> Tokenizer::next() {
    if (auto skipped = skip_space_and_comments(); !skipped) return std::unexpected(skipped.error());
    Token token;
    token.location = here_;
    // At the end a default Token at the end position is returned.
    if (at_end()) return token;
    if (auto read = next_token(token); !read) return std::unexpected(read.error());
    return token;
}

// The code point at `ahead` code units past the cursor (ASCII look-ahead
// only needs byte offsets), kEnd past the end, and kMalformed for a
// malformed sequence.
UChar32 Tokenizer::peek(size_t ahead) const {
    // ahead is in bytes: after a two-byte letter, peek(1) lands on its continuation byte, which
    // decodes as kMalformed.
    size_t at = pos_ + ahead;
    if (at >= sql_.size()) return kEnd;
    const auto byte = static_cast<unsigned char>(sql_[at]);
    if (byte < 0x80) return byte;
    int32_t i = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(sql_.data()), i, static_cast<int32_t>(sql_.size()), c);
    return c < 0 ? kMalformed : c;
}

UChar32 Tokenizer::advance() {
    // Needs the cursor before the end, since sql_[pos_] is read unchecked. A malformed sequence
    // still moves pos_ past the bytes U8_NEXT consumed and counts one column.
    UChar32 c = static_cast<unsigned char>(sql_[pos_]);
    if (c < 0x80) {
        ++pos_;
    } else {
        int32_t i = static_cast<int32_t>(pos_);
        U8_NEXT(reinterpret_cast<const uint8_t*>(sql_.data()), i, static_cast<int32_t>(sql_.size()), c);
        pos_ = static_cast<size_t>(i);
    }
    if (c == '\n') {
        ++here_.line;
        here_.column = 1;
    } else {
        ++here_.column;
    }
    return c;
}

std::unexpected<TokenizeError> Tokenizer::error(std::string message, Location at) const {
    return std::unexpected(TokenizeError{std::move(message), at});
}

Tokenizer::Step Tokenizer::skip_space_and_comments() {
    for (;;) {
        // Loops so a run such as spaces, a line comment and a block comment is all skipped before
        // a token; a line comment consumes its newline, and one at the end of the text stops
        // there.
        UChar32 c = peek();
        if (is_white_space(c)) {
            advance();
        } else if (c == '-' && peek(1) == '-') {
            while (!at_end() && advance() != '\n') {
            }
        } else if (c == '/' && peek(1) == '*') {
            if (auto skipped = skip_block_comment(); !skipped) return skipped;
        } else {
            return {};
        }
    }
}

Tokenizer::Step Tokenizer::skip_block_comment() {
    Location start = here_;
    advance();
    advance();
    for (int depth = 1; depth > 0;) {
        if (at_end()) return error("Unterminated multi-line comment", start);
        UChar32 c = advance();
        if (c == '*' && peek() == '/') {
            advance();
            --depth;
        } else if (c == '/' && peek() == '*') {
            advance();
            ++depth;
        }
    }
    return {};
}

Tokenizer::Step Tokenizer::next_token(Token& token) {
    UChar32 c = peek();
    // The N and X prefixes are checked before words, so N'abc' is one string token and not the
    // word N.
    if ((c == 'N' || c == 'n') && peek(1) == '\'') {
        advance();
        token.kind = TokenKind::NationalString;
        return quoted_string(token);
    }
    if ((c == 'X' || c == 'x') && peek(1) == '\'') {
        advance();
        token.kind = TokenKind::HexString;
        if (auto read = quoted_string(token); !read) return read;
        // Digits are checked on the text after quotes are undone, so X'1G' fails at the token's
        // start.
        for (char d : token.text) {
            if (!is_hex_digit(static_cast<unsigned char>(d))) return error("Invalid hex string literal", token.location);
        }
        return {};
    }
    if (is_identifier_start(c)) return word(token);
    // A leading "." starts a number only before a digit: ".5" is a number, "." alone is
    // punctuation.
    if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(peek(1)))) return number(token);
    switch (c) {
    case '\'':
        token.kind = TokenKind::SingleQuoted;
        return quoted_string(token);
    case '"':
    case '`':
        return quoted_identifier(token, static_cast<char>(c));
    case '$':
        return dollar(token);
    case '?':
        token.kind = TokenKind::Placeholder;
        token.text = sql_.substr(pos_, 1);
        advance();
        return {};
    default:
        return punctuation(token);
    }
}

Tokenizer::Step Tokenizer::word(Token& token) {
    size_t start = pos_;
    while (is_identifier_part(peek())) advance();
    token.kind = TokenKind::Word;
    token.text = sql_.substr(start, pos_ - start);
    return {};
}

Tokenizer::Step Tokenizer::number(Token& token) {
    size_t start = pos_;
    while (is_ascii_digit(peek())) advance();
    if (peek() == '.') {
        advance();
        while (is_ascii_digit(peek())) advance();
    }
    // "1.5e-3" is one token; in "1e" or "1e+" the exponent lacks a digit after its optional sign,
    // so the number stops at "1" and "e" starts a word. "12." is kept whole.
    bool has_exponent = (peek() == 'e' || peek() == 'E') &&
                        (is_ascii_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_ascii_digit(peek(2))));
    if (has_exponent) {
        advance();
        if (peek() == '+' || peek() == '-') advance();
        while (is_ascii_digit(peek())) advance();
    }
    token.kind = TokenKind::Number;
    token.text = sql_.substr(start, pos_ - start);
    return {};
}

// Reads '...' with '' for a quote; the cursor is at the opening quote.
Tokenizer::Step Tokenizer::quoted_string(Token& token) {
    return quoted_text(token, '\'', "Unterminated string literal");
}

Tokenizer::Step Tokenizer::quoted_identifier(Token& token, char quote) {
    token.kind = TokenKind::Word;
    // The quote stays on the token so keyword checks treat a quoted word as an identifier.
    token.quote = quote;
    return quoted_text(token, quote, std::string("Expected close delimiter '") + quote + "' before EOF");
}

// The text between `quote` at the cursor and the closing one, a doubled
// quote standing for one; `message` when the text ends first. The text is
// a view of the SQL unless a doubled quote had to be undone.
Tokenizer::Step Tokenizer::quoted_text(Token& token, char quote, std::string message) {
    advance();
    const size_t start = pos_;
    bool doubled = false;
    for (;;) {
        if (at_end()) return error(std::move(message), token.location);
        if (advance() != quote) continue;
        // A quote followed by another is a doubled quote and the text goes on; any other quote
        // closes it.
        if (peek() != quote) break;
        advance();
        doubled = true;
    }
    // pos_ - 1 leaves out the closing quote just consumed. For 'it''s' raw is it''s, so the copy
    // below keeps one quote of each pair: it's.
    const std::string_view raw = sql_.substr(start, pos_ - 1 - start);
    if (!doubled) {
        token.text = raw;
        return {};
    }
    std::string& text = unquoted_.emplace_back();
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        text += raw[i];
        if (raw[i] == quote) ++i;
    }
    token.text = text;
    return {};
}

// $1 (placeholder), $$text$$ or $tag$text$tag$ (dollar-quoted string).
Tokenizer::Step Tokenizer::dollar(Token& token) {
    size_t start = pos_;
    advance();
    // "$12" is a placeholder; for "$x$a$x$" the tag is x, the text is a, and the cursor ends after
    // the second "$x$", while "$$ab$$" has an empty tag.
    if (is_ascii_digit(peek())) {
        while (is_ascii_digit(peek())) advance();
        token.kind = TokenKind::Placeholder;
        token.text = sql_.substr(start, pos_ - start);
        return {};
    }
    size_t tag_start = pos_;
    while (peek() != '$' && is_identifier_part(peek())) advance();
    // A "$" followed by anything but digits or tag characters and "$", as in "$ a", is an error.
    if (peek() != '$') return error("Unexpected character '$'", token.location);
    token.quote_tag = sql_.substr(tag_start, pos_ - tag_start);
    advance();
    std::string closing = "$" + std::string(token.quote_tag) + "$";
    size_t end = sql_.find(closing, pos_);
    if (end == std::string_view::npos) return error("Unterminated dollar-quoted string", token.location);
    token.kind = TokenKind::DollarQuoted;
    token.text = sql_.substr(pos_, end - pos_);
    while (pos_ < end + closing.size()) advance();
    return {};
}

Tokenizer::Step Tokenizer::punctuation(Token& token) {
    struct Op {
        std::string_view text;
        TokenKind kind;
    };
    // Longest spellings first, so that "<=>" wins over "<=" and "<".
    static constexpr Op kOps[] = {
        {"<=>", TokenKind::Spaceship}, {"<=", TokenKind::LtEq},     {">=", TokenKind::GtEq},
        {"<>", TokenKind::NotEq},      {"!=", TokenKind::NotEq},    {"<<", TokenKind::ShiftLeft},
        {">>", TokenKind::ShiftRight}, {"||", TokenKind::Concat},   {"::", TokenKind::DoubleColon},
        {"=>", TokenKind::Arrow},      {"(", TokenKind::LParen},    {")", TokenKind::RParen},
        {",", TokenKind::Comma},       {";", TokenKind::Semicolon}, {".", TokenKind::Period},
        {"+", TokenKind::Plus},        {"-", TokenKind::Minus},     {"*", TokenKind::Star},
        {"/", TokenKind::Slash},       {"%", TokenKind::Percent},   {"=", TokenKind::Eq},
        {"<", TokenKind::Lt},          {">", TokenKind::Gt},        {"&", TokenKind::Ampersand},
        {"|", TokenKind::Pipe},        {"^", TokenKind::Caret},
    };
    // Checked first, so bad UTF-8 gets its own message instead of the unexpected-character one.
    if (peek() == kMalformed) return error("Invalid UTF-8 in SQL text", token.location);
    std::string_view rest = sql_.substr(pos_);
    for (const Op& op : kOps) {
        // Comparing the first byte skips most entries cheaply; rest is not empty because next()
        // returns at the end before reading a token.
        if (op.text[0] == rest[0] && rest.starts_with(op.text)) {
            // Every spelling is ASCII with no newline, so bumping pos_ and the column by its
            // length matches calling advance() once per character.
            pos_ += op.text.size();
            here_.column += static_cast<uint32_t>(op.text.size());
            token.kind = op.kind;
            token.text = op.text;
            return {};
        }
    }
    size_t before = pos_;
    // advance() takes the whole code point, so the message shows a full character, even a
    // multi-byte one.
    advance();
    return error("Unexpected character '" + std::string(sql_.substr(before, pos_ - before)) + "'", token.location);
}

std::string location_text(Location location) {
    return " at Line: " + std::to_string(location.line) + ", Column: " + std::to_string(location.column);
}

}  // namespace vyk::sql
