// Expressions, by precedence climbing. Binding strength, loosest first:
//   OR; XOR; AND; NOT (prefix); IS [NOT] NULL; comparisons;
//   [NOT] IN, BETWEEN, LIKE, ILIKE; |; ^; &; << >>; ||; + -; * / %;
//   unary + -; ::.
// Operators of one level associate to the left, but for runs of AND or OR,
// which are built as balanced trees.
#include <bit>

#include "query/parser/keywords.hpp"
#include "query/parser/parser_impl.hpp"

namespace vyk::sql {

namespace {

using ast::BinaryOperator;

// Higher numbers bind tighter. next_precedence returns 0 for "no operator" and parse_expr starts
// at 0, so any operator found extends the expression at the top level.
constexpr int kOr = 5;
constexpr int kXor = 6;
constexpr int kAnd = 10;
constexpr int kNot = 15;
constexpr int kIs = 17;
constexpr int kCompare = 20;
constexpr int kBetweenLike = 22;
constexpr int kPipe = 24;
constexpr int kCaret = 25;
constexpr int kAmpersand = 26;
constexpr int kShift = 27;
constexpr int kConcat = 28;
constexpr int kPlusMinus = 30;
constexpr int kMulDiv = 40;
constexpr int kUnary = 50;
constexpr int kDoubleColon = 60;

// One row of the symbol-operator table: the token kind, the tree operator it builds and its
// binding strength.
struct SymbolOperator {
    TokenKind kind;
    BinaryOperator op;
    int precedence;
};

constexpr SymbolOperator kSymbolOperators[] = {
    {TokenKind::Plus, BinaryOperator::Plus, kPlusMinus},
    {TokenKind::Minus, BinaryOperator::Minus, kPlusMinus},
    {TokenKind::Star, BinaryOperator::Multiply, kMulDiv},
    {TokenKind::Slash, BinaryOperator::Divide, kMulDiv},
    {TokenKind::Percent, BinaryOperator::Modulo, kMulDiv},
    {TokenKind::Concat, BinaryOperator::StringConcat, kConcat},
    {TokenKind::Eq, BinaryOperator::Eq, kCompare},
    {TokenKind::NotEq, BinaryOperator::NotEq, kCompare},
    {TokenKind::Lt, BinaryOperator::Lt, kCompare},
    {TokenKind::LtEq, BinaryOperator::LtEq, kCompare},
    {TokenKind::Gt, BinaryOperator::Gt, kCompare},
    {TokenKind::GtEq, BinaryOperator::GtEq, kCompare},
    {TokenKind::Spaceship, BinaryOperator::Spaceship, kCompare},
    {TokenKind::Pipe, BinaryOperator::BitwiseOr, kPipe},
    {TokenKind::Caret, BinaryOperator::BitwiseXor, kCaret},
    {TokenKind::Ampersand, BinaryOperator::BitwiseAnd, kAmpersand},
    {TokenKind::ShiftLeft, BinaryOperator::ShiftLeft, kShift},
    {TokenKind::ShiftRight, BinaryOperator::ShiftRight, kShift},
};

// A linear scan of the table; a kind not in it, such as Comma, gives nullptr.
const SymbolOperator* symbol_operator(TokenKind kind) {
    for (const SymbolOperator& entry : kSymbolOperators) {
        if (entry.kind == kind) return &entry;
    }
    return nullptr;
}

bool is_predicate_keyword(const Token& token) {
    return is_keyword(token, "IN") || is_keyword(token, "BETWEEN") || is_keyword(token, "LIKE") ||
           is_keyword(token, "ILIKE");
}

// Date and time functions written without parentheses.
bool is_niladic_function(const Token& token) {
    return is_keyword(token, "CURRENT_DATE") || is_keyword(token, "CURRENT_TIME") ||
           is_keyword(token, "CURRENT_TIMESTAMP") || is_keyword(token, "LOCALTIME") ||
           is_keyword(token, "LOCALTIMESTAMP");
}

// A token that is a literal on its own: a number, a string of any kind, a
// placeholder, or the word NULL, TRUE or FALSE.
bool is_literal(const Token& token) {
    switch (token.kind) {
    case TokenKind::Number:
    case TokenKind::SingleQuoted:
    case TokenKind::NationalString:
    case TokenKind::HexString:
    case TokenKind::DollarQuoted:
    case TokenKind::Placeholder: return true;
    // Only the words NULL, TRUE and FALSE are literals; since is_keyword refuses quoted words, a
    // quoted "NULL" stays an identifier.
    case TokenKind::Word: return is_keyword(token, "NULL") || is_keyword(token, "TRUE") || is_keyword(token, "FALSE");
    default: return false;
    }
}

// The literal that `token` is; is_literal(token) holds.
ast::Expr literal_expr(const Token& token) {
    switch (token.kind) {
    case TokenKind::Number: return ast::Expr{ast::Literal{{ast::Number{std::string(token.text)}}}};
    case TokenKind::SingleQuoted: return ast::Expr{ast::Literal{{ast::SingleQuotedString{std::string(token.text)}}}};
    case TokenKind::NationalString: return ast::Expr{ast::Literal{{ast::NationalString{std::string(token.text)}}}};
    case TokenKind::HexString: return ast::Expr{ast::Literal{{ast::HexString{std::string(token.text)}}}};
    case TokenKind::DollarQuoted:
        // A dollar-quoted string keeps its tag alongside its text.
        return ast::Expr{ast::Literal{{ast::DollarQuotedString{std::string(token.text), std::string(token.quote_tag)}}}};
    case TokenKind::Placeholder: return ast::Expr{ast::Literal{{ast::Placeholder{std::string(token.text)}}}};
    // Given the precondition, a word here is NULL, TRUE or FALSE; once NULL is ruled out, the
    // boolean is true only for TRUE.
    default:
        if (is_keyword(token, "NULL")) return ast::Expr{ast::Literal{{ast::Null{}}}};
        return ast::Expr{ast::Literal{{ast::Boolean{is_keyword(token, "TRUE")}}}};
    }
}

ast::UnaryOperator sign_operator(const Token& token) {
    // Callers pass only a Plus or Minus token; anything but Minus maps to Plus.
    return token.kind == TokenKind::Minus ? ast::UnaryOperator::Minus : ast::UnaryOperator::Plus;
}

ast::Expr binary(ast::Expr left, BinaryOperator op, ast::Expr right) {
    return ast::Expr{ast::BinaryOp{std::move(left), op, std::move(right)}};
}

// operands[begin, end) joined by `op`, halves first.
ast::Expr balanced(std::vector<ast::Expr>& operands, size_t begin, size_t end, BinaryOperator op) {
    // Callers never pass an empty range: a chain always has at least two operands, and each split
    // leaves at least one on each side.
    if (end - begin == 1) return std::move(operands[begin]);
    // The middle rounds up, so the left half takes the extra operand: five operands split into
    // [0,3) and [3,5), three into two and one. Operand order is kept left to right.
    const size_t middle = begin + (end - begin + 1) / 2;
    ast::Expr left = balanced(operands, begin, middle, op);
    return binary(std::move(left), op, balanced(operands, middle, end, op));
}

}  // namespace

Result<ast::Expr> Parser::parse_expr() { return parse_subexpr(0); }

Result<ast::Expr> Parser::parse_subexpr(int precedence) {
    // Each call goes through enter(), and each operator that wraps expr goes through
    // extend(level); either can fail, and the error is returned through VYK_TRY.
    DepthExit level{*this};
    VYK_TRY(enter());
    VYK_ASSIGN(auto expr, parse_prefix());
    for (;;) {
        int next = next_precedence();
        // Stopping when the next operator binds no tighter than the caller's makes operators of
        // one level associate to the left. For a - b - c, the right operand of the first minus is
        // parsed at 30, stops before the second minus, and the loop then builds (a - b) - c.
        if (next <= precedence) return expr;
        // OR and AND runs are gathered by parse_logical_chain into a balanced tree instead of one
        // infix step at a time; XOR takes the ordinary path.
        if (next == kOr || next == kAnd) {
            VYK_ASSIGN(expr, parse_logical_chain(std::move(expr), next, level));
            continue;
        }
        // Extending the tree by one operator node is counted before the node is built.
        VYK_TRY(extend(level));
        VYK_ASSIGN(expr, parse_infix(std::move(expr), next));
    }
}

// a AND b AND c ... (or OR): the operands of the run, each parsed at the
// operator's precedence, joined as a balanced tree that keeps their order,
// so that a chain of n operands adds ceil(log2 n) levels, not n. AND and OR
// are associative, so the tree answers what the left-nested one would.
Result<ast::Expr> Parser::parse_logical_chain(ast::Expr first, int precedence, DepthExit& level) {
    // Called only when the next token is OR or AND, so precedence is kOr or kAnd, and the loop
    // below runs at least once.
    const bool is_or = precedence == kOr;
    std::vector<ast::Expr> operands;
    operands.push_back(std::move(first));
    while (is_keyword(peek(), is_or ? "OR" : "AND")) {
        next();
        // Each operand is parsed at the chain's own precedence, so tighter operators stay inside
        // it and the same keyword ends it: a AND b = 1 AND c gives operands a, b = 1 and c. A
        // looser keyword, such as OR inside an AND run, ends the loop and is handled by the
        // caller.
        VYK_ASSIGN(auto operand, parse_subexpr(precedence));
        operands.push_back(std::move(operand));
    }
    // bit_width(n - 1) is the height of the balanced tree, ceil(log2 n): two operands give 1, five
    // give bit_width(4) = 3. One extend per added level matches how deep the tree really gets.
    for (size_t levels = std::bit_width(operands.size() - 1); levels > 0; --levels) VYK_TRY(extend(level));
    return balanced(operands, 0, operands.size(), is_or ? BinaryOperator::Or : BinaryOperator::And);
}

// A 0 result means the next token is no infix operator. NOT counts only when followed by IN,
// BETWEEN, LIKE or ILIKE, so `a NOT IN (...)` continues the expression while any other NOT ends
// it.
int Parser::next_precedence() {
    const Token& token = peek();
    if (token.kind == TokenKind::DoubleColon) return kDoubleColon;
    if (const SymbolOperator* entry = symbol_operator(token.kind)) return entry->precedence;
    if (is_keyword(token, "OR")) return kOr;
    if (is_keyword(token, "XOR")) return kXor;
    if (is_keyword(token, "AND")) return kAnd;
    if (is_keyword(token, "IS")) return kIs;
    if (is_predicate_keyword(token)) return kBetweenLike;
    if (is_keyword(token, "NOT") && is_predicate_keyword(peek(1))) return kBetweenLike;
    return 0;
}

Result<ast::Expr> Parser::parse_infix(ast::Expr left, int precedence) {
    // The consumed operator token; parse_infix is reached only when next_precedence returned a
    // non-zero value, so it is one of the forms handled below.
    const Token& token = next();
    if (token.kind == TokenKind::DoubleColon) {
        VYK_ASSIGN(auto type, parse_data_type());
        // true records the `::` spelling; parse_cast builds the same node with false.
        return ast::Expr{ast::Cast{std::move(left), std::move(type), true}};
    }
    if (const SymbolOperator* entry = symbol_operator(token.kind)) {
        // The right side is parsed at the operator's own precedence, which is what makes the level
        // left-associative.
        VYK_ASSIGN(auto right, parse_subexpr(precedence));
        return binary(std::move(left), entry->op, std::move(right));
    }
    if (is_keyword(token, "OR") || is_keyword(token, "XOR") || is_keyword(token, "AND")) {
        BinaryOperator op = is_keyword(token, "OR")    ? BinaryOperator::Or
                            : is_keyword(token, "XOR") ? BinaryOperator::Xor
                                                       : BinaryOperator::And;
        VYK_ASSIGN(auto right, parse_subexpr(precedence));
        return binary(std::move(left), op, std::move(right));
    }
    if (is_keyword(token, "IS")) {
        // After IS only NULL or NOT NULL is accepted; anything else fails in expect_keyword.
        bool negated = parse_keyword("NOT");
        VYK_TRY(expect_keyword("NULL"));
        if (negated) return ast::Expr{ast::IsNotNull{std::move(left)}};
        return ast::Expr{ast::IsNull{std::move(left)}};
    }
    bool negated = is_keyword(token, "NOT");
    // next_precedence admitted NOT only before a predicate keyword, so that keyword is consumed
    // here and becomes the predicate.
    const Token& predicate = negated ? next() : token;
    if (is_keyword(predicate, "IN")) return parse_in(std::move(left), negated);
    if (is_keyword(predicate, "BETWEEN")) {
        // Both bounds are parsed at kBetweenLike, above AND's 10, so the AND between the bounds is
        // not swallowed: in a BETWEEN 1 AND 5 the low bound stops at AND.
        VYK_ASSIGN(auto low, parse_subexpr(kBetweenLike));
        VYK_TRY(expect_keyword("AND"));
        VYK_ASSIGN(auto high, parse_subexpr(kBetweenLike));
        return ast::Expr{ast::Between{std::move(left), negated, std::move(low), std::move(high)}};
    }
    // LIKE or ILIKE: the only keywords left that next_precedence() admits.
    bool case_insensitive = is_keyword(predicate, "ILIKE");
    VYK_ASSIGN(auto pattern, parse_subexpr(kBetweenLike));
    std::optional<std::string> escape;
    // The escape must be a single-quoted string literal.
    if (parse_keyword("ESCAPE")) {
        VYK_ASSIGN(escape, parse_string_literal());
    }
    return ast::Expr{
        ast::Like{std::move(left), negated, case_insensitive, std::move(pattern), std::move(escape)}};
}

Result<ast::Expr> Parser::parse_in(ast::Expr left, bool negated) {
    VYK_TRY(expect(TokenKind::LParen, "("));
    // A query start after "(" makes this IN (subquery); otherwise an expression list, where "()"
    // is accepted and gives an InList with no items.
    if (peek_query_start()) {
        VYK_ASSIGN(auto query, parse_query());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        return ast::Expr{ast::InSubquery{std::move(left), std::move(query), negated}};
    }
    std::vector<ast::Expr> list;
    if (!peek_kind(TokenKind::RParen)) {
        VYK_ASSIGN(list, parse_expr_list());
    }
    VYK_TRY(expect(TokenKind::RParen, ")"));
    return ast::Expr{ast::InList{std::move(left), std::move(list), negated}};
}

Result<ast::Expr> Parser::parse_prefix() {
    const Token& token = peek();
    switch (token.kind) {
    case TokenKind::Word: return parse_word_prefix();
    case TokenKind::Minus:
    case TokenKind::Plus: {
        next();
        // The operand is parsed at kUnary, so -a * b gives (-a) * b, while -a::INT gives -(a::INT)
        // because :: binds tighter still.
        VYK_ASSIGN(auto operand, parse_subexpr(kUnary));
        return ast::Expr{ast::UnaryOp{sign_operator(token), std::move(operand)}};
    }
    case TokenKind::LParen: return parse_parenthesized_prefix();
    default:
        // Any other token cannot start an expression and produces an error instead.
        if (!is_literal(token)) return expected("an expression");
        next();
        return literal_expr(token);
    }
}

// An item that is a literal, a signed number or a NULL, TRUE or FALSE on its
// own: the common item of a bulk INSERT, built without the expression
// machinery. It is the tree that parse_expr() gives for the item, and the
// nesting is counted as parse_expr() counts it, so the errors are the same.
Result<bool> Parser::parse_lone_value(std::vector<ast::Expr>& row) {
    // A fast path that only looks ahead: on false nothing has been consumed and the caller parses
    // the item in full.
    const TokenKind first = at(0).kind;
    const bool is_signed = first == TokenKind::Minus || first == TokenKind::Plus;
    const size_t length = is_signed ? 2 : 1;
    const TokenKind after = at(length).kind;
    // The item must end right after the value, so `1 + 2` or `-5 * x` fall back to the full
    // parser.
    if (after != TokenKind::Comma && after != TokenKind::RParen) return false;
    // Nothing is read past `after` until the item is taken, so the
    // references hold.
    const Token& value = at(length - 1);
    // A sign is taken only before a number; `-NULL` or `-'a'` fall back to the full parser.
    if (is_signed ? value.kind != TokenKind::Number : !is_literal(value)) return false;
    DepthExit level{*this};
    // One level for the item, as parse_subexpr counts it; a signed item adds a second level below
    // for the operand parsed at kUnary.
    VYK_TRY(enter());
    if (!is_signed) {
        row.push_back(literal_expr(value));
        // The token is consumed only after literal_expr has copied its text, since value refers
        // into the lookahead buffer.
        next();
        return true;
    }
    DepthExit operand_level{*this};
    VYK_TRY(enter());
    row.push_back(ast::Expr{ast::UnaryOp{sign_operator(at(0)), literal_expr(value)}});
    next();
    next();
    return true;
}

// (subquery), (expr) or (expr, expr, ...).
Result<ast::Expr> Parser::parse_parenthesized_prefix() {
    // The "(" itself, which parse_prefix only peeked.
    next();
    if (peek_query_start()) {
        VYK_ASSIGN(auto query, parse_query());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        return ast::Expr{ast::Subquery{std::move(query)}};
    }
    VYK_ASSIGN(auto first, parse_expr());
    // One expression in the parentheses gives Nested, so (a) and a remain distinct trees; a comma
    // turns it into a Tuple of all items.
    if (!peek_kind(TokenKind::Comma)) {
        VYK_TRY(expect(TokenKind::RParen, ")"));
        return ast::Expr{ast::Nested{std::move(first)}};
    }
    std::vector<ast::Expr> items;
    items.push_back(std::move(first));
    while (consume(TokenKind::Comma)) {
        VYK_ASSIGN(auto item, parse_expr());
        items.push_back(std::move(item));
    }
    VYK_TRY(expect(TokenKind::RParen, ")"));
    return ast::Expr{ast::Tuple{std::move(items)}};
}

Result<ast::Expr> Parser::parse_word_prefix() {
    const Token& token = peek();
    // Literal words are handled first, since NULL, TRUE and FALSE are reserved and would otherwise
    // be refused by the reserved-word check below.
    if (is_literal(token)) {
        next();
        return literal_expr(token);
    }
    if (parse_keyword("NOT")) {
        // The operand is parsed at kNot, so NOT a = b gives NOT (a = b), while NOT a AND b gives
        // (NOT a) AND b.
        VYK_ASSIGN(auto operand, parse_subexpr(kNot));
        return ast::Expr{ast::UnaryOp{ast::UnaryOperator::Not, std::move(operand)}};
    }
    if (parse_keyword("EXISTS")) {
        VYK_TRY(expect(TokenKind::LParen, "("));
        VYK_ASSIGN(auto query, parse_query());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        return ast::Expr{ast::Exists{std::move(query)}};
    }
    if (parse_keyword("CASE")) return parse_case();
    if (parse_keyword("CAST")) return parse_cast();
    // Without "(" these words become a function with no argument list, its name upper-cased:
    // current_date gives CURRENT_DATE.
    if (is_niladic_function(token) && !peek_kind(TokenKind::LParen, 1)) {
        next();
        return ast::Expr{ast::Function{{{ast::Ident{ascii_upper(token.text), std::nullopt}}}, ast::NoArgs{}}};
    }
    // LEFT and RIGHT are reserved for joins but also name string functions.
    bool reserved_call = (is_keyword(token, "LEFT") || is_keyword(token, "RIGHT") || is_niladic_function(token)) &&
                         peek_kind(TokenKind::LParen, 1);
    // A reserved word can begin an expression only as one of the calls above; any other reserved
    // word is an error here.
    if (is_reserved(token) && !reserved_call) return expected("an expression");

    std::vector<ast::Ident> parts;
    VYK_ASSIGN(auto first, parse_identifier());
    parts.push_back(std::move(first));
    // A period joins another part only when a word follows it, so in t.* the period and star are
    // left for the caller.
    while (peek_kind(TokenKind::Period) && peek_kind(TokenKind::Word, 1)) {
        next();
        VYK_ASSIGN(auto part, parse_identifier());
        parts.push_back(std::move(part));
    }
    // Any name followed by "(" is a call, whether it has one part or several.
    if (peek_kind(TokenKind::LParen)) return parse_function(ast::ObjectName{std::move(parts)});
    if (parts.size() == 1) return ast::Expr{ast::Identifier{std::move(parts[0])}};
    return ast::Expr{ast::CompoundIdentifier{std::move(parts)}};
}

// name(...), the cursor at "(". Unquoted name parts are upper-cased.
Result<ast::Expr> Parser::parse_function(ast::ObjectName name) {
    // Unquoted parts are folded to upper case, so count and COUNT give the same name; quoted parts
    // keep their spelling.
    for (ast::Ident& part : name.parts) {
        if (!part.quote) part.value = ascii_upper(part.value);
    }
    next();
    if (peek_query_start()) {
        VYK_ASSIGN(auto query, parse_query());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        return ast::Expr{ast::Function{std::move(name), ast::SubqueryArg{std::move(query)}}};
    }
    // DISTINCT is read before any argument; with "()" the list stays empty.
    ast::ArgList list{parse_keyword("DISTINCT"), {}};
    if (!peek_kind(TokenKind::RParen)) {
        VYK_ASSIGN(list.args, parse_comma_separated(&Parser::parse_function_arg));
    }
    VYK_TRY(expect(TokenKind::RParen, ")"));
    return ast::Expr{ast::Function{std::move(name), std::move(list)}};
}

Result<ast::FunctionArg> Parser::parse_function_arg() {
    // Wildcard is the starting value, so a bare "*" can return the argument unchanged.
    ast::FunctionArg arg{std::nullopt, ast::Wildcard{}};
    // A word followed by an arrow is the name of a named argument; the arrow is consumed after it.
    if (peek_kind(TokenKind::Word) && peek_kind(TokenKind::Arrow, 1)) {
        VYK_ASSIGN(arg.name, parse_identifier());
        next();
    }
    if (consume(TokenKind::Star)) return arg;
    if (peek_qualified_wildcard()) {
        VYK_ASSIGN(auto qualifier, parse_qualified_wildcard());
        arg.value = ast::QualifiedWildcard{std::move(qualifier)};
        return arg;
    }
    VYK_ASSIGN(auto value, parse_expr());
    arg.value = ast::Box<ast::Expr>(std::move(value));
    return arg;
}

// CASE [operand] WHEN c THEN r ... [ELSE e] END, after CASE.
Result<ast::Expr> Parser::parse_case() {
    ast::Case result;
    // Without WHEN right after CASE, an operand comes first and the WHEN conditions are compared
    // against it.
    if (!peek_keyword("WHEN")) {
        VYK_ASSIGN(auto operand, parse_expr());
        result.operand = std::move(operand);
    }
    VYK_TRY(expect_keyword("WHEN"));
    // At least one WHEN is required; the loop reads pairs while more WHEN keywords follow.
    do {
        VYK_ASSIGN(auto condition, parse_expr());
        VYK_TRY(expect_keyword("THEN"));
        VYK_ASSIGN(auto value, parse_expr());
        result.when.push_back({std::move(condition), std::move(value)});
    } while (parse_keyword("WHEN"));
    if (parse_keyword("ELSE")) {
        VYK_ASSIGN(auto value, parse_expr());
        result.else_result = std::move(value);
    }
    VYK_TRY(expect_keyword("END"));
    return ast::Expr{std::move(result)};
}

// CAST(expr AS type), after CAST.
Result<ast::Expr> Parser::parse_cast() {
    VYK_TRY(expect(TokenKind::LParen, "("));
    VYK_ASSIGN(auto expr, parse_expr());
    VYK_TRY(expect_keyword("AS"));
    VYK_ASSIGN(auto type, parse_data_type());
    VYK_TRY(expect(TokenKind::RParen, ")"));
    return ast::Expr{ast::Cast{std::move(expr), std::move(type), false}};
}

Result<std::vector<ast::Expr>> Parser::parse_expr_list() {
    return parse_comma_separated(&Parser::parse_expr);
}

// Only a single-quoted string is accepted; its token text is returned.
Result<std::string> Parser::parse_string_literal() {
    if (!peek_kind(TokenKind::SingleQuoted)) return expected("a string literal");
    return std::string(next().text);
}

}  // namespace vyk::sql
