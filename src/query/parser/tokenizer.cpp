/*
 * Turns SQL text into tokens, one per next() call, by moving a byte cursor (pos_) through UTF-8
 * text and keeping here_, the cursor's line and column, in step with it. next() skips white space
 * and comments, records where the token starts, and then next_token() picks a reader from the
 * first code point: words, numbers, quoted strings and identifiers, dollar forms or punctuation.
 * Each reader moves the cursor past its token and points token.text into the SQL, or into
 * unquoted_ when doubled quotes had to be undone. Every failure goes through fail(), which stores
 * the message and location in failure_ and returns false up the chain.
 */
#include "query/parser/tokenizer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vyk::sql {

namespace {

// Both sentinels are negative, and no code point is, so every classifier below answers false for
// them without a special case.
constexpr UChar32 kEnd = -1;
// What peek() answers for a malformed UTF-8 sequence.
constexpr UChar32 kMalformed = kEnd - 1;

bool is_ascii(UChar32 c) { return c >= 0 && c < 0x80; }
bool is_ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The ASCII answers are those of ICU's tables, without the call.
bool is_identifier_start(UChar32 c) {
    if (is_ascii(c)) return c == '_' || is_ascii_letter(c);
    // The c >= 0 test keeps the two negative sentinels away from ICU.
    return c >= 0 && u_isalpha(c);
}
bool is_identifier_part(UChar32 c) {
    if (is_ascii(c)) return c == '_' || is_ascii_letter(c) || is_ascii_digit(c);
    return c >= 0 && (u_isalpha(c) || u_isdigit(c));
}
bool is_white_space(UChar32 c) {
    // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    if (is_ascii(c)) return c == ' ' || (c >= '\t' && c <= '\r');
    return c >= 0 && u_isUWhiteSpace(c);
}
bool is_hex_digit(UChar32 c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool Tokenizer::next(Token& token) {
    // The token is reset first, so at the end of the text the default kind, Eof, comes back with
    // the current location; skipping can fail only on an unterminated block comment.
    token = Token{};
    if (!skip_space_and_comments()) return false;
    token.location = here_;
    if (at_end()) return true;
    return next_token(token);
}

// The code point at `ahead` code units past the cursor (ASCII look-ahead
// only needs byte offsets), kEnd past the end, and kMalformed for a
// malformed sequence.
UChar32 Tokenizer::peek(size_t ahead) const {
    size_t at = pos_ + ahead;
    if (at >= sql_.size()) return kEnd;
    const auto byte = static_cast<unsigned char>(sql_[at]);
    if (byte < 0x80) return byte;
    int32_t i = static_cast<int32_t>(at);
    UChar32 c;
    // U8_NEXT reads the whole sequence starting at `at` and sets c negative when it is malformed;
    // it moves only the local copy i, so peek never moves the cursor.
    U8_NEXT(reinterpret_cast<const uint8_t*>(sql_.data()), i, static_cast<int32_t>(sql_.size()), c);
    return c < 0 ? kMalformed : c;
}

UChar32 Tokenizer::advance() {
    // Callers make sure the cursor is not at the end, by at_end() or a successful peek, before
    // calling this.
    UChar32 c = static_cast<unsigned char>(sql_[pos_]);
    if (c < 0x80) {
        ++pos_;
    } else {
        int32_t i = static_cast<int32_t>(pos_);
        // U8_NEXT moves past the bytes of the sequence; for a malformed one c comes back negative
        // and still counts as one column.
        U8_NEXT(reinterpret_cast<const uint8_t*>(sql_.data()), i, static_cast<int32_t>(sql_.size()), c);
        pos_ = static_cast<size_t>(i);
    }
    // Columns count code points, not bytes: "é" (two bytes) adds one. Only a line feed starts a
    // new line; a lone carriage return is one more column.
    if (c == '\n') {
        ++here_.line;
        here_.column = 1;
    } else {
        ++here_.column;
    }
    return c;
}

template <class Keep>
void Tokenizer::advance_ascii(Keep&& keep) {
    const size_t start = pos_;
    // Only bytes below 0x80 pass, so the column can grow by the byte count; each caller's `keep`
    // rejects '\n', so no line is skipped uncounted.
    while (pos_ < sql_.size() && is_ascii(static_cast<unsigned char>(sql_[pos_])) &&
           keep(static_cast<unsigned char>(sql_[pos_]))) {
        ++pos_;
    }
    here_.column += static_cast<std::uint32_t>(pos_ - start);
}

bool Tokenizer::fail(std::string message, Location at) {
    failure_ = TokenizeError{std::move(message), at};
    return false;
}

bool Tokenizer::skip_space_and_comments() {
    for (;;) {
        // The fast pass stops at line breaks so that advance() below counts the line; non-ASCII
        // white space also goes through advance().
        advance_ascii([](UChar32 c) { return c != '\n' && is_white_space(c); });
        UChar32 c = peek();
        if (is_white_space(c)) {
            advance();
        } else if (c == '-' && peek(1) == '-') {
            // A "--" comment runs up to and including its line feed, or to the end of the text.
            while (!at_end() && advance() != '\n') {
            }
        } else if (c == '/' && peek(1) == '*') {
            if (!skip_block_comment()) return false;
        } else {
            return true;
        }
    }
}

bool Tokenizer::skip_block_comment() {
    Location start = here_;
    advance();
    advance();
    for (int depth = 1; depth > 0;) {
        if (at_end()) return fail("Unterminated multi-line comment", start);
        UChar32 c = advance();
        if (c == '*' && peek() == '/') {
            advance();
            --depth;
        } else if (c == '/' && peek() == '*') {
            advance();
            ++depth;
        }
    }
    return true;
}

bool Tokenizer::next_token(Token& token) {
    UChar32 c = peek();
    // These prefixes are checked before words so that N'abc' is one string, not the word N then a
    // string; an N or X not directly followed by a quote reads as a word.
    if ((c == 'N' || c == 'n') && peek(1) == '\'') {
        advance();
        token.kind = TokenKind::NationalString;
        return quoted_string(token);
    }
    if ((c == 'X' || c == 'x') && peek(1) == '\'') {
        advance();
        token.kind = TokenKind::HexString;
        if (!quoted_string(token)) return false;
        // Digits are checked on the unquoted text, and a bad one fails at the token's start.
        for (char d : token.text) {
            if (!is_hex_digit(static_cast<unsigned char>(d))) return fail("Invalid hex string literal", token.location);
        }
        return true;
    }
    if (is_identifier_start(c)) return word(token);
    // ".5" is a number; a period not followed by a digit falls to punctuation as Period.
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
        return true;
    default:
        return punctuation(token);
    }
}

bool Tokenizer::word(Token& token) {
    size_t start = pos_;
    for (;;) {
        // Alternates a fast ASCII run with one non-ASCII letter or digit, so "naïve_1" is one
        // word; it stops at the first ASCII character outside the set, or at any other code point,
        // including kEnd.
        advance_ascii(is_identifier_part);
        const UChar32 c = peek();
        if (is_ascii(c) || !is_identifier_part(c)) break;
        advance();
    }
    token.kind = TokenKind::Word;
    token.text = sql_.substr(start, pos_ - start);
    return true;
}

bool Tokenizer::number(Token& token) {
    size_t start = pos_;
    advance_ascii(is_ascii_digit);
    // Accepts "12", "12.", "12.5", ".5", "1e10" and "1.5E-3".
    if (peek() == '.') {
        advance();
        advance_ascii(is_ascii_digit);
    }
    // The exponent is taken only when digits follow it: "1e" reads as the number "1" then the word
    // "e", and "1e+x" as "1", "e", "+", "x".
    bool has_exponent = (peek() == 'e' || peek() == 'E') &&
                        (is_ascii_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_ascii_digit(peek(2))));
    if (has_exponent) {
        advance();
        if (peek() == '+' || peek() == '-') advance();
        advance_ascii(is_ascii_digit);
    }
    token.kind = TokenKind::Number;
    token.text = sql_.substr(start, pos_ - start);
    return true;
}

// Reads '...' with '' for a quote; the cursor is at the opening quote.
bool Tokenizer::quoted_string(Token& token) { return quoted_text(token, '\'', "Unterminated string literal"); }

bool Tokenizer::quoted_identifier(Token& token, char quote) {
    token.kind = TokenKind::Word;
    token.quote = quote;
    return quoted_text(token, quote,
                       quote == '"' ? "Expected close delimiter '\"' before EOF" : "Expected close delimiter '`' before EOF");
}

// The text between `quote` at the cursor and the closing one, a doubled
// quote standing for one; `message` when the text ends first. The text is
// a view of the SQL unless a doubled quote had to be undone.
bool Tokenizer::quoted_text(Token& token, char quote, std::string_view message) {
    // Consumes the opening quote; start is the first byte of the text.
    advance();
    const size_t start = pos_;
    bool doubled = false;
    for (;;) {
        // The fast pass also stops at line breaks, so advance() counts them. Running out of text
        // fails at the token's start.
        advance_ascii([quote](UChar32 c) { return c != quote && c != '\n'; });
        if (at_end()) return fail(std::string(message), token.location);
        // A quote followed by another is one escaped quote; a lone quote closes the text.
        if (advance() != quote) continue;
        if (peek() != quote) break;
        advance();
        doubled = true;
    }
    // The - 1 leaves out the closing quote: 'it''s' gives the raw "it''s".
    const std::string_view raw = sql_.substr(start, pos_ - 1 - start);
    if (!doubled) {
        token.text = raw;
        return true;
    }
    std::string& text = unquoted_.emplace_back();
    text.reserve(raw.size());
    // Each quote in raw is followed by its twin, so keeping one and skipping the next byte turns
    // "it''s" into "it's".
    for (size_t i = 0; i < raw.size(); ++i) {
        text += raw[i];
        if (raw[i] == quote) ++i;
    }
    token.text = text;
    return true;
}

// $1 (placeholder), $$text$$ or $tag$text$tag$ (dollar-quoted string).
bool Tokenizer::dollar(Token& token) {
    size_t start = pos_;
    advance();
    // "$" followed by digits is a positional placeholder such as "$12", its text including the
    // "$".
    if (is_ascii_digit(peek())) {
        advance_ascii(is_ascii_digit);
        token.kind = TokenKind::Placeholder;
        token.text = sql_.substr(start, pos_ - start);
        return true;
    }
    size_t tag_start = pos_;
    while (peek() != '$' && is_identifier_part(peek())) advance();
    // Fails when no "$" ends the tag, e.g. "$a b".
    if (peek() != '$') return fail("Unexpected character '$'", token.location);
    token.quote_tag = sql_.substr(tag_start, pos_ - tag_start);
    advance();
    std::string closing = "$" + std::string(token.quote_tag) + "$";
    // A plain byte search from just after the opening delimiter; the text is taken as is, without
    // unescaping, so "$x$a$$b$x$" gives "a$$b".
    size_t end = sql_.find(closing, pos_);
    if (end == std::string_view::npos) return fail("Unterminated dollar-quoted string", token.location);
    token.kind = TokenKind::DollarQuoted;
    token.text = sql_.substr(pos_, end - pos_);
    while (pos_ < end + closing.size()) advance();
    return true;
}

bool Tokenizer::punctuation(Token& token) {
    const char c = sql_[pos_];
    // Past the end d and e are '\0', which matches no case, so a trailing "<" reads as Lt.
    const char d = pos_ + 1 < sql_.size() ? sql_[pos_ + 1] : '\0';
    const char e = pos_ + 2 < sql_.size() ? sql_[pos_ + 2] : '\0';
    // The longest spelling wins: "<=>" over "<=" over "<".
    const auto take = [&](TokenKind kind, size_t length) {
        token.kind = kind;
        token.text = sql_.substr(pos_, length);
        pos_ += length;
        here_.column += static_cast<std::uint32_t>(length);
        return true;
    };
    switch (c) {
    case '(': return take(TokenKind::LParen, 1);
    case ')': return take(TokenKind::RParen, 1);
    case ',': return take(TokenKind::Comma, 1);
    case ';': return take(TokenKind::Semicolon, 1);
    case '.': return take(TokenKind::Period, 1);
    case '+': return take(TokenKind::Plus, 1);
    case '-': return take(TokenKind::Minus, 1);
    case '*': return take(TokenKind::Star, 1);
    case '/': return take(TokenKind::Slash, 1);
    case '%': return take(TokenKind::Percent, 1);
    case '&': return take(TokenKind::Ampersand, 1);
    case '^': return take(TokenKind::Caret, 1);
    case '<':
        if (d == '=') return e == '>' ? take(TokenKind::Spaceship, 3) : take(TokenKind::LtEq, 2);
        if (d == '>') return take(TokenKind::NotEq, 2);
        if (d == '<') return take(TokenKind::ShiftLeft, 2);
        return take(TokenKind::Lt, 1);
    case '>':
        if (d == '=') return take(TokenKind::GtEq, 2);
        if (d == '>') return take(TokenKind::ShiftRight, 2);
        return take(TokenKind::Gt, 1);
    case '=': return d == '>' ? take(TokenKind::Arrow, 2) : take(TokenKind::Eq, 1);
    case '|': return d == '|' ? take(TokenKind::Concat, 2) : take(TokenKind::Pipe, 1);
    // "!" and ":" are tokens only as "!=" and "::"; alone they fall through to the error below.
    case '!':
        if (d == '=') return take(TokenKind::NotEq, 2);
        break;
    case ':':
        if (d == ':') return take(TokenKind::DoubleColon, 2);
        break;
    default: break;
    }
    // Malformed UTF-8 gets its own message; otherwise the message quotes the whole code point,
    // e.g. "Unexpected character '@'".
    if (peek() == kMalformed) return fail("Invalid UTF-8 in SQL text", token.location);
    size_t before = pos_;
    advance();
    return fail("Unexpected character '" + std::string(sql_.substr(before, pos_ - before)) + "'", token.location);
}

std::string location_text(Location location) {
    return " at Line: " + std::to_string(location.line) + ", Column: " + std::to_string(location.column);
}

}  // namespace vyk::sql
