// The recursive-descent parser behind parse_sql, shared by the files that
// parse expressions (parse_expr.cpp), queries (parse_query.cpp) and the
// other statements (parse_statement.cpp, parse_schema.cpp).
//
// The parser reads tokens as it goes and holds only those it has looked
// ahead at; looking ahead past the end always finds Eof. A tokenizer failure
// reads as Eof to the parser and outranks whatever the parser answers, so
// the answer is the same as if the whole text had been tokenized first.
// Every function that can recurse into a nested
// expression, query or table first takes a nesting level (enter()); the
// level is given back when its DepthExit leaves scope. Besides the nesting
// of calls, the parser bounds the depth of the tree it builds: a chain such
// as a + b + c + ... grows the tree without recursing, so each link of it
// also counts (extend()) until the chain's parsing returns. Every function
// that walks a tree recursively can thus rely on a bounded depth.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "query/parser/ast.hpp"
#include "query/parser/token.hpp"
#include "query/parser/tokenizer.hpp"

namespace vyk::sql {

class Parser {
public:
    explicit Parser(std::string_view sql) : sql_(sql), tokenizer_(sql) {}

    Result<std::vector<ast::Statement>> parse_statements();

    // The tokenizer's failure anywhere in the text, if it has one; reads the
    // text to its end.
    std::optional<TokenizeError> tokenize_failure();

private:
    struct DepthExit {
        Parser& parser;
        size_t chain = 0;
        ~DepthExit() {
            --parser.depth_;
            parser.tree_depth_ -= 1 + chain;
        }
    };

    // ---- tokens (parser_core.cpp; the look-ahead itself is inline, as
    // every token passes through it) ----
    void read_ahead(size_t ahead);

    // The token `ahead` places past the current one, or Eof past the end.
    // The reference holds until tokens are next read or consumed.
    const Token& at(size_t ahead) {
        if (head_ + ahead >= lookahead_.size()) read_ahead(ahead);
        return lookahead_[std::min(head_ + ahead, lookahead_.size() - 1)];
    }

    Token peek(size_t ahead = 0) { return at(ahead); }

    // Consumes the current token and answers it; Eof is never consumed.
    Token next() {
        // Consumed tokens are dropped in runs, so the look-ahead stays short.
        constexpr size_t kDropAfter = 32;
        const Token token = at(0);
        if (token.kind == TokenKind::Eof) return token;
        if (++head_ == lookahead_.size()) {
            lookahead_.clear();
            head_ = 0;
        } else if (head_ >= kDropAfter) {
            lookahead_.erase(lookahead_.begin(), lookahead_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        return token;
    }

    bool peek_keyword(std::string_view keyword, size_t ahead = 0);
    bool parse_keyword(std::string_view keyword);
    bool parse_keywords(std::initializer_list<std::string_view> keywords);
    Status expect_keyword(std::string_view keyword);
    Status expect_keywords(std::initializer_list<std::string_view> keywords);
    bool peek_kind(TokenKind kind, size_t ahead = 0) { return at(ahead).kind == kind; }
    bool consume(TokenKind kind) {
        if (!peek_kind(kind)) return false;
        next();
        return true;
    }
    Status expect(TokenKind kind, std::string_view what);
    std::unexpected<EngineError> expected(std::string_view what);
    std::unexpected<EngineError> error(std::string detail) const;
    Status enter();
    Status extend(DepthExit& level);

    // item, item, ... as read by `parse_item`.
    template <class T>
    Result<std::vector<T>> parse_comma_separated(Result<T> (Parser::*parse_item)()) {
        std::vector<T> items;
        do {
            VYK_ASSIGN(auto item, (this->*parse_item)());
            items.push_back(std::move(item));
        } while (consume(TokenKind::Comma));
        return items;
    }

    // ---- names and types (parser_core.cpp) ----
    Result<ast::Ident> parse_identifier();
    Result<ast::ObjectName> parse_object_name();
    Result<std::vector<ast::Ident>> parse_parenthesized_identifiers();
    Result<std::optional<ast::Ident>> parse_optional_alias();
    Result<ast::DataType> parse_data_type();
    Result<std::vector<std::string>> parse_type_params();
    bool peek_qualified_wildcard();
    Result<ast::ObjectName> parse_qualified_wildcard();

    // ---- expressions (parse_expr.cpp) ----
    Result<ast::Expr> parse_expr();
    Result<ast::Expr> parse_subexpr(int precedence);
    int next_precedence();
    Result<ast::Expr> parse_prefix();
    Result<bool> parse_lone_value(std::vector<ast::Expr>& row);
    Result<ast::Expr> parse_infix(ast::Expr left, int precedence);
    Result<ast::Expr> parse_logical_chain(ast::Expr first, int precedence, DepthExit& level);
    Result<ast::Expr> parse_parenthesized_prefix();
    Result<ast::Expr> parse_word_prefix();
    Result<ast::Expr> parse_function(ast::ObjectName name);
    Result<ast::FunctionArg> parse_function_arg();
    Result<ast::Expr> parse_case();
    Result<ast::Expr> parse_cast();
    Result<ast::Expr> parse_in(ast::Expr left, bool negated);
    Result<std::vector<ast::Expr>> parse_expr_list();
    Result<std::string> parse_string_literal();

    // ---- queries (parse_query.cpp) ----
    bool peek_query_start(size_t ahead = 0);
    Result<ast::Query> parse_query();
    Result<ast::SetExpr> parse_set_expr(int precedence);
    Result<ast::SetExpr> parse_set_primary();
    Result<ast::Select> parse_select();
    Result<ast::Values> parse_values();
    Result<ast::SelectItem> parse_select_item();
    Result<ast::GroupBy> parse_group_by();
    Result<std::vector<ast::OrderByExpr>> parse_order_by_list();
    Result<ast::OrderByExpr> parse_order_by_expr();
    Result<std::vector<ast::TableWithJoins>> parse_from_list();
    Result<ast::TableWithJoins> parse_table_with_joins();
    Result<ast::TableFactor> parse_table_factor();
    Result<std::optional<ast::JoinKind>> parse_join_kind(bool natural);
    Result<ast::JoinConstraint> parse_join_constraint(bool natural);

    // ---- data-changing statements (parse_statement.cpp) ----
    Result<ast::Statement> parse_statement();
    Result<ast::Statement> parse_insert();
    Result<ast::Statement> parse_update();
    Result<ast::Assignment> parse_assignment();
    Result<ast::Statement> parse_delete();
    Result<ast::Statement> parse_drop();

    // ---- schema statements (parse_schema.cpp) ----
    Result<ast::Statement> parse_create();
    Result<ast::Statement> parse_create_table(bool or_replace, bool temporary);
    Status parse_table_element(ast::CreateTable& table);
    Result<ast::ColumnDef> parse_column_def();
    Result<std::optional<ast::ColumnOption>> parse_column_option();
    Result<std::optional<ast::TableConstraint>> parse_table_constraint();
    Result<ast::SqlOption> parse_sql_option();
    Result<ast::Statement> parse_create_index(bool unique);
    Result<ast::Statement> parse_alter_table();
    Result<ast::AlterTableOperation> parse_alter_operation();
    Result<ast::AlterColumn> parse_alter_column();
    Result<ast::Statement> parse_create_function(bool or_replace, bool temporary);
    Result<ast::FunctionParam> parse_function_param();
    Result<ast::Statement> parse_create_trigger(bool or_replace);
    Result<ast::TriggerEvent> parse_trigger_event();

    std::string_view sql_;
    Tokenizer tokenizer_;
    // Tokens read and not yet consumed start at lookahead_[head_]; once Eof
    // is read it stays last.
    std::vector<Token> lookahead_;
    size_t head_ = 0;
    std::optional<TokenizeError> tokenize_error_;
    size_t depth_ = 0;
    size_t tree_depth_ = 0;
};

}  // namespace vyk::sql
