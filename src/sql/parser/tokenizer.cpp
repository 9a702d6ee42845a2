#include "sql/parser/tokenizer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vyk::sql {

namespace {

constexpr UChar32 kEnd = -1;

bool is_ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool is_identifier_start(UChar32 c) { return c == '_' || (c >= 0 && u_isalpha(c)); }
bool is_identifier_part(UChar32 c) { return is_identifier_start(c) || (c >= 0 && u_isdigit(c)); }
bool is_hex_digit(UChar32 c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the text one code point at a time, tracking line and column.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view sql) : sql_(sql) {}

    std::expected<std::vector<Token>, TokenizeError> run() {
        std::vector<Token> tokens;
        for (;;) {
            if (auto skipped = skip_space_and_comments(); !skipped) return std::unexpected(skipped.error());
            Token token;
            token.location = here_;
            if (at_end()) {
                tokens.push_back(std::move(token));
                return tokens;
            }
            if (auto read = next_token(token); !read) return std::unexpected(read.error());
            tokens.push_back(std::move(token));
        }
    }

private:
    using Step = std::expected<void, TokenizeError>;

    bool at_end() const { return pos_ >= sql_.size(); }

    // The code point at `offset` code units ahead of the cursor (ASCII
    // look-ahead only needs byte offsets), kEnd past the end, and the
    // replacement kEnd-1 for a malformed sequence.
    UChar32 peek(size_t ahead = 0) const {
        size_t at = pos_ + ahead;
        if (at >= sql_.size()) return kEnd;
        int32_t i = static_cast<int32_t>(at);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(sql_.data()), i, static_cast<int32_t>(sql_.size()), c);
        return c < 0 ? kEnd - 1 : c;
    }

    UChar32 advance() {
        int32_t i = static_cast<int32_t>(pos_);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(sql_.data()), i, static_cast<int32_t>(sql_.size()), c);
        pos_ = static_cast<size_t>(i);
        if (c == '\n') {
            ++here_.line;
            here_.column = 1;
        } else {
            ++here_.column;
        }
        return c;
    }

    std::unexpected<TokenizeError> error(std::string message, Location at) const {
        return std::unexpected(TokenizeError{std::move(message), at});
    }

    Step skip_space_and_comments() {
        for (;;) {
            UChar32 c = peek();
            if (c >= 0 && u_isUWhiteSpace(c)) {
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

    Step skip_block_comment() {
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

    Step next_token(Token& token) {
        UChar32 c = peek();
        if ((c == 'N' || c == 'n') && peek(1) == '\'') {
            advance();
            token.kind = TokenKind::NationalString;
            return quoted_string(token);
        }
        if ((c == 'X' || c == 'x') && peek(1) == '\'') {
            advance();
            token.kind = TokenKind::HexString;
            if (auto read = quoted_string(token); !read) return read;
            for (char d : token.text) {
                if (!is_hex_digit(static_cast<unsigned char>(d))) return error("Invalid hex string literal", token.location);
            }
            return {};
        }
        if (is_identifier_start(c)) return word(token);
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
            advance();
            token.kind = TokenKind::Placeholder;
            token.text = "?";
            return {};
        default:
            return punctuation(token);
        }
    }

    Step word(Token& token) {
        size_t start = pos_;
        while (is_identifier_part(peek())) advance();
        token.kind = TokenKind::Word;
        token.text.assign(sql_.substr(start, pos_ - start));
        return {};
    }

    Step number(Token& token) {
        size_t start = pos_;
        while (is_ascii_digit(peek())) advance();
        if (peek() == '.') {
            advance();
            while (is_ascii_digit(peek())) advance();
        }
        bool has_exponent = (peek() == 'e' || peek() == 'E') &&
                            (is_ascii_digit(peek(1)) ||
                             ((peek(1) == '+' || peek(1) == '-') && is_ascii_digit(peek(2))));
        if (has_exponent) {
            advance();
            if (peek() == '+' || peek() == '-') advance();
            while (is_ascii_digit(peek())) advance();
        }
        token.kind = TokenKind::Number;
        token.text.assign(sql_.substr(start, pos_ - start));
        return {};
    }

    // Reads '...' with '' for a quote; the cursor is at the opening quote.
    Step quoted_string(Token& token) {
        advance();
        for (;;) {
            if (at_end()) return error("Unterminated string literal", token.location);
            size_t before = pos_;
            UChar32 c = advance();
            if (c == '\'') {
                if (peek() != '\'') return {};
                advance();
                token.text += '\'';
            } else {
                token.text.append(sql_.substr(before, pos_ - before));
            }
        }
    }

    Step quoted_identifier(Token& token, char quote) {
        advance();
        token.kind = TokenKind::Word;
        token.quote = quote;
        for (;;) {
            if (at_end()) {
                return error(std::string("Expected close delimiter '") + quote + "' before EOF", token.location);
            }
            size_t before = pos_;
            UChar32 c = advance();
            if (c == quote) {
                if (peek() != quote) return {};
                advance();
                token.text += quote;
            } else {
                token.text.append(sql_.substr(before, pos_ - before));
            }
        }
    }

    // $1 (placeholder), $$text$$ or $tag$text$tag$ (dollar-quoted string).
    Step dollar(Token& token) {
        size_t start = pos_;
        advance();
        if (is_ascii_digit(peek())) {
            while (is_ascii_digit(peek())) advance();
            token.kind = TokenKind::Placeholder;
            token.text.assign(sql_.substr(start, pos_ - start));
            return {};
        }
        size_t tag_start = pos_;
        while (peek() != '$' && is_identifier_part(peek())) advance();
        if (peek() != '$') return error("Unexpected character '$'", token.location);
        token.quote_tag.assign(sql_.substr(tag_start, pos_ - tag_start));
        advance();
        std::string closing = "$" + token.quote_tag + "$";
        size_t end = sql_.find(closing, pos_);
        if (end == std::string_view::npos) return error("Unterminated dollar-quoted string", token.location);
        token.kind = TokenKind::DollarQuoted;
        token.text.assign(sql_.substr(pos_, end - pos_));
        while (pos_ < end + closing.size()) advance();
        return {};
    }

    Step punctuation(Token& token) {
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
        if (peek() == kEnd - 1) return error("Invalid UTF-8 in SQL text", token.location);
        std::string_view rest = sql_.substr(pos_);
        for (const Op& op : kOps) {
            if (rest.starts_with(op.text)) {
                for (size_t i = 0; i < op.text.size(); ++i) advance();
                token.kind = op.kind;
                token.text.assign(op.text);
                return {};
            }
        }
        size_t before = pos_;
        advance();
        return error("Unexpected character '" + std::string(sql_.substr(before, pos_ - before)) + "'",
                     token.location);
    }

    std::string_view sql_;
    size_t pos_ = 0;
    Location here_;
};

}  // namespace

std::expected<std::vector<Token>, TokenizeError> tokenize(std::string_view sql) {
    return Tokenizer(sql).run();
}

std::string location_text(Location location) {
    return " at Line: " + std::to_string(location.line) + ", Column: " + std::to_string(location.column);
}

}  // namespace vyk::sql
