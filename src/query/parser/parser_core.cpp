// Token handling, errors, names and data types of the parser, and the entry
// point parse_sql.
#include <algorithm>

#include "query/parser/keywords.hpp"
#include "query/parser/parser.hpp"
#include "query/parser/parser_impl.hpp"
#include "query/parser/printer.hpp"
#include "query/parser/tokenizer.hpp"

namespace vyk::sql {

namespace {

// Both error() and parse_sql's tokenizer path put this prefix first, so every SqlParse message
// from the parser starts with it.
constexpr std::string_view kErrorPrefix = "sql parser error: ";

// The token as an error message shows it.
std::string describe(const Token& token) {
    // Quoted words and string literals are re-rendered through the printer with their delimiters.
    // A single-quoted token whose text is it's shows as 'it''s', and an unquoted word shows as
    // written.
    switch (token.kind) {
    case TokenKind::Eof: return "EOF";
    case TokenKind::Word:
        return token.quote == 0 ? std::string(token.text) : to_sql(ast::Ident{std::string(token.text), token.quote});
    case TokenKind::SingleQuoted: return to_sql(ast::Value{ast::SingleQuotedString{std::string(token.text)}});
    case TokenKind::NationalString: return to_sql(ast::Value{ast::NationalString{std::string(token.text)}});
    case TokenKind::HexString: return to_sql(ast::Value{ast::HexString{std::string(token.text)}});
    case TokenKind::DollarQuoted:
        return to_sql(ast::Value{ast::DollarQuotedString{std::string(token.text), std::string(token.quote_tag)}});
    default: return std::string(token.text);
    }
}

}  // namespace

// The tokenizer's failure is checked after parsing, whether parsing succeeded or not.
// tokenize_failure reads to the end of the text, so a bad token after a syntax error still decides
// the message.
Result<std::vector<ast::Statement>> parse_sql(std::string_view sql) {
    Parser parser(sql);
    auto statements = parser.parse_statements();
    if (std::optional<TokenizeError> failure = parser.tokenize_failure()) {
        std::string message(kErrorPrefix);
        message += failure->message + location_text(failure->location);
        // Like error(), the failure carries the whole input text along with the message.
        return fail(err::SqlParse{std::move(message), std::string(sql)});
    }
    return statements;
}

// Any run of ";" is skipped before each statement, and each statement must end at ";" or Eof.
// ";;SELECT 1;;" yields one statement and "" yields none. "SELECT 1 SELECT 2" fails with
// "Expected: end of statement, found: SELECT".
Result<std::vector<ast::Statement>> Parser::parse_statements() {
    std::vector<ast::Statement> statements;
    for (;;) {
        while (consume(TokenKind::Semicolon)) {
        }
        if (peek_kind(TokenKind::Eof)) return statements;
        VYK_ASSIGN(auto statement, parse_statement());
        statements.push_back(std::move(statement));
        if (!peek_kind(TokenKind::Eof) && !peek_kind(TokenKind::Semicolon)) {
            return expected("end of statement");
        }
    }
}

// ---- tokens ----

std::optional<TokenizeError> Parser::tokenize_failure() {
    // This reads straight from the tokenizer and discards the tokens, bypassing the look-ahead, so
    // the parser must not read tokens after calling it. The loop does not run at all if read_ahead
    // has already recorded a failure.
    Token token;
    while (!tokenize_error_) {
        if (!tokenizer_.next(token)) {
            tokenize_error_ = tokenizer_.failure();
        } else if (token.kind == TokenKind::Eof) {
            break;
        }
    }
    return tokenize_error_;
}

// Reads until the token `ahead` places past the current one is held, or Eof.
// A failure reads as Eof where the failing token starts.
void Parser::read_ahead(size_t ahead) {
    // The loop stops once more than `ahead` tokens are held past head_, or once Eof is last. With
    // head_ = 0, three tokens held and ahead = 3, one more token is read; once Eof is held,
    // looking further never calls the tokenizer again.
    while (lookahead_.size() - head_ <= ahead && (lookahead_.empty() || lookahead_.back().kind != TokenKind::Eof)) {
        Token& token = lookahead_.emplace_back();
        if (!tokenizer_.next(token)) {
            tokenize_error_ = tokenizer_.failure();
            token = Token{};
            // The failure's location is kept, so an "Expected: ..., found: EOF" message built here
            // points to where the bad token begins.
            token.location = tokenize_error_->location;
        }
    }
}

bool Parser::peek_keyword(std::string_view keyword, size_t ahead) {
    return is_keyword(at(ahead), keyword);
}

bool Parser::parse_keyword(std::string_view keyword) {
    if (!peek_keyword(keyword)) return false;
    next();
    return true;
}

// Every word is checked by look-ahead before any is consumed, so a partial match consumes nothing.
// For example, DEFAULT not followed by VALUES stays in place for parse_query.
bool Parser::parse_keywords(std::initializer_list<std::string_view> keywords) {
    size_t ahead = 0;
    for (std::string_view keyword : keywords) {
        if (!peek_keyword(keyword, ahead++)) return false;
    }
    for (size_t i = 0; i < keywords.size(); ++i) next();
    return true;
}

Status Parser::expect_keyword(std::string_view keyword) {
    if (parse_keyword(keyword)) return {};
    return expected(keyword);
}

// Unlike parse_keywords, this consumes each word as it matches and stops at the first missing one.
// The words before it stay consumed, and the error names the missing word.
Status Parser::expect_keywords(std::initializer_list<std::string_view> keywords) {
    for (std::string_view keyword : keywords) VYK_TRY(expect_keyword(keyword));
    return {};
}

Status Parser::expect(TokenKind kind, std::string_view what) {
    if (consume(kind)) return {};
    return expected(what);
}

// For expected(")") at the end of the text this yields "Expected: ), found: EOF" plus the position
// of the Eof token. error() then adds the prefix.
std::unexpected<EngineError> Parser::expected(std::string_view what) {
    std::string detail = "Expected: ";
    detail += what;
    detail += ", found: " + describe(peek()) + location_text(peek().location);
    return error(std::move(detail));
}

std::unexpected<EngineError> Parser::error(std::string detail) const {
    return fail(err::SqlParse{std::string(kErrorPrefix) + detail, std::string(sql_)});
}

// Both counters are raised before the check, even when the check fails. They stay balanced only if
// the caller's DepthExit, which lowers depth_ by one and tree_depth_ by one plus its chain, is in
// scope whichever way this returns. At depth_ 50, one more entry gives 51 > kMaxNestingDepth.
Status Parser::enter() {
    ++tree_depth_;
    if (++depth_ > kMaxNestingDepth || tree_depth_ > kMaxTreeDepth) return error("recursion limit exceeded");
    return {};
}

// Only the tree depth grows here, because a chain link adds no nesting of calls. For a + b + c the
// two links make chain 2, and the DepthExit then gives back 1 + 2 = 3.
Status Parser::extend(DepthExit& level) {
    ++level.chain;
    if (++tree_depth_ > kMaxTreeDepth) return error("recursion limit exceeded");
    return {};
}

// ---- names ----

Result<ast::Ident> Parser::parse_identifier() {
    // Any word is accepted, reserved or quoted, and its quote character is kept so the printer can
    // restore it. peek returns a copy, so token stays valid after next().
    const Token& token = peek();
    if (token.kind != TokenKind::Word) return expected("identifier");
    next();
    return ast::Ident{std::string(token.text), token.quote ? std::optional<char>(token.quote) : std::nullopt};
}

// At least one part is required. "a.b.c" gives three parts, and a trailing "a." fails with
// "Expected: identifier".
Result<ast::ObjectName> Parser::parse_object_name() {
    ast::ObjectName name;
    do {
        VYK_ASSIGN(auto part, parse_identifier());
        name.parts.push_back(std::move(part));
    } while (consume(TokenKind::Period));
    return name;
}

// "()" gives an empty list; otherwise at least one identifier must be present.
Result<std::vector<ast::Ident>> Parser::parse_parenthesized_identifiers() {
    VYK_TRY(expect(TokenKind::LParen, "("));
    std::vector<ast::Ident> idents;
    if (consume(TokenKind::RParen)) return idents;
    VYK_ASSIGN(idents, parse_comma_separated(&Parser::parse_identifier));
    VYK_TRY(expect(TokenKind::RParen, ")"));
    return idents;
}

// [AS] alias, where an alias without AS must not be a reserved word.
Result<std::optional<ast::Ident>> Parser::parse_optional_alias() {
    // After AS any word is taken, even a reserved one. Without AS a reserved word ends the alias
    // search, so in "FROM t WHERE" WHERE is not read as an alias.
    if (parse_keyword("AS")) {
        VYK_ASSIGN(auto alias, parse_identifier());
        return alias;
    }
    if (peek_kind(TokenKind::Word) && !is_reserved(peek())) {
        VYK_ASSIGN(auto alias, parse_identifier());
        return alias;
    }
    return std::nullopt;
}

// q.* and q1.q2.* (the caller consumes nothing before the first part).
bool Parser::peek_qualified_wildcard() {
    // This only looks ahead, in steps of a word and a period. For a.b.*: at 0, b follows "a."
    // instead of "*"; at 2, "*" follows "b." and the answer is true. For a.b the answer is false.
    size_t ahead = 0;
    while (peek_kind(TokenKind::Word, ahead) && peek_kind(TokenKind::Period, ahead + 1)) {
        if (peek_kind(TokenKind::Star, ahead + 2)) return true;
        ahead += 2;
    }
    return false;
}

// This expects peek_qualified_wildcard to have answered true. It reads word-period pairs up to the
// "*", so a.b.* yields the qualifier a.b.
Result<ast::ObjectName> Parser::parse_qualified_wildcard() {
    ast::ObjectName qualifier;
    while (!peek_kind(TokenKind::Star)) {
        VYK_ASSIGN(auto part, parse_identifier());
        qualifier.parts.push_back(std::move(part));
        VYK_TRY(expect(TokenKind::Period, "."));
    }
    // Consumes the "*" itself.
    next();
    return qualifier;
}

// ---- data types ----

// A built-in type is named by its upper-cased keywords, with the two-word
// forms joined by a blank; any other type keeps its name as written (quotes
// and qualification included). Parameters may follow the base name or a
// time-zone suffix; either way they print after the whole name.
Result<ast::DataType> Parser::parse_data_type() {
    // Example: "timestamp(3) with time zone" gives name TIMESTAMP, then params [3], then the
    // suffix. Because params is already filled, no second list is read, and it prints as TIMESTAMP
    // WITH TIME ZONE(3).
    ast::DataType type;
    // An empty result means the current token does not start a built-in type name.
    std::string keyword = type_keyword(peek());
    if (keyword.empty()) {
        VYK_ASSIGN(auto name, parse_object_name());
        // The name is re-rendered as written, so a quoted or qualified name keeps its quotes and
        // dots.
        type.name = to_sql(name);
    } else {
        next();
        type.name = keyword;
        if (keyword == "DOUBLE" && parse_keyword("PRECISION")) {
            type.name += " PRECISION";
        } else if ((keyword == "CHARACTER" || keyword == "CHAR") && parse_keyword("VARYING")) {
            type.name += " VARYING";
        }
    }
    VYK_ASSIGN(type.params, parse_type_params());
    if (type.name == "TIME" || type.name == "TIMESTAMP") {
        if (parse_keywords({"WITH", "TIME", "ZONE"})) {
            type.name += " WITH TIME ZONE";
        } else if (parse_keywords({"WITHOUT", "TIME", "ZONE"})) {
            type.name += " WITHOUT TIME ZONE";
        }
        if (type.params.empty()) {
            VYK_ASSIGN(type.params, parse_type_params());
        }
    }
    return type;
}

// (n) or (p,s); a parameter is a number or a word such as MAX.
Result<std::vector<std::string>> Parser::parse_type_params() {
    // A missing "(" is not an error and gives no parameters. "(10, 2)" gives [10, 2], and "()"
    // fails because ")" is not a parameter.
    std::vector<std::string> params;
    if (!consume(TokenKind::LParen)) return params;
    do {
        const Token& token = peek();
        // Quoted words are rejected as parameters; only numbers and unquoted words are accepted.
        if (token.kind != TokenKind::Number && !(token.kind == TokenKind::Word && token.quote == 0)) {
            return expected("a type parameter");
        }
        params.emplace_back(next().text);
    } while (consume(TokenKind::Comma));
    VYK_TRY(expect(TokenKind::RParen, ")"));
    return params;
}

}  // namespace vyk::sql
