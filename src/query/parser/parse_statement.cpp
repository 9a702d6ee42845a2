// Statement dispatch, the data-changing statements, DROP and SHOW TABLES.
#include "query/parser/keywords.hpp"
#include "query/parser/parser_impl.hpp"
#include "query/parser/printer.hpp"

namespace vyk::sql {

// Queries are tried before any keyword. Each parse_keyword call consumes its word only when it
// matches, so every branch starts its sub-parser just after that word.
Result<ast::Statement> Parser::parse_statement() {
    // A leading "(" always goes to parse_query, so a statement such as (SELECT 1) is parsed as a
    // query and not rejected.
    if (peek_query_start() || peek_kind(TokenKind::LParen)) {
        VYK_ASSIGN(auto query, parse_query());
        return ast::Statement{std::move(query)};
    }
    if (parse_keyword("INSERT")) return parse_insert();
    if (parse_keyword("UPDATE")) return parse_update();
    if (parse_keyword("DELETE")) return parse_delete();
    if (parse_keyword("CREATE")) return parse_create();
    if (parse_keyword("ALTER")) return parse_alter_table();
    if (parse_keyword("DROP")) return parse_drop();
    // parse_keywords consumes nothing unless both words match, so SHOW on its own falls through to
    // the error below.
    if (parse_keywords({"SHOW", "TABLES"})) return ast::Statement{ast::ShowTables{}};
    // The message names the token that matched no branch, e.g. "Expected: an SQL statement, found:
    // FOO" followed by its position.
    return expected("an SQL statement");
}

// INSERT [INTO] t [(columns)] {DEFAULT VALUES | query}, after INSERT.
Result<ast::Statement> Parser::parse_insert() {
    // A missing INTO is not an error, so INSERT t ... and INSERT INTO t ... produce the same node.
    parse_keyword("INTO");
    VYK_ASSIGN(auto table, parse_object_name());
    // The columns start empty and the source starts absent; an absent source is how DEFAULT VALUES
    // is represented.
    ast::Insert insert{std::move(table), {}, std::nullopt};
    // "(" opens the column list unless a parenthesised query follows it.
    if (peek_kind(TokenKind::LParen) && !peek_query_start(1) && !peek_kind(TokenKind::LParen, 1)) {
        VYK_ASSIGN(insert.columns, parse_parenthesized_identifiers());
    }
    // Without DEFAULT VALUES a query is required, and its error is passed on unchanged.
    if (!parse_keywords({"DEFAULT", "VALUES"})) {
        VYK_ASSIGN(auto source, parse_query());
        insert.source = std::move(source);
    }
    return ast::Statement{std::move(insert)};
}

// UPDATE t SET assignments [FROM tables] [WHERE condition], after UPDATE.
Result<ast::Statement> Parser::parse_update() {
    VYK_ASSIGN(auto table, parse_table_with_joins());
    ast::Update update{std::move(table), {}, {}, std::nullopt};
    // SET is required, and at least one assignment must follow it.
    VYK_TRY(expect_keyword("SET"));
    VYK_ASSIGN(update.assignments, parse_comma_separated(&Parser::parse_assignment));
    // FROM is accepted only before WHERE. In the reverse order the leftover FROM makes
    // parse_statements report "end of statement".
    if (parse_keyword("FROM")) {
        VYK_ASSIGN(update.from, parse_from_list());
    }
    if (parse_keyword("WHERE")) {
        VYK_ASSIGN(update.selection, parse_expr());
    }
    return ast::Statement{std::move(update)};
}

Result<ast::Assignment> Parser::parse_assignment() {
    // The target's parenthesized flag is the result of consume at construction time, so an opening
    // "(" is consumed here before any name is read.
    ast::Assignment assignment{{{}, consume(TokenKind::LParen)}, {}};
    ast::AssignmentTarget& target = assignment.target;
    // Without parentheses the loop condition fails at once, so exactly one name is read. In "a =
    // 1, b = 2" each comma then separates assignments.
    do {
        VYK_ASSIGN(auto name, parse_object_name());
        target.names.push_back(std::move(name));
    } while (target.parenthesized && consume(TokenKind::Comma));
    if (target.parenthesized) VYK_TRY(expect(TokenKind::RParen, ")"));
    VYK_TRY(expect(TokenKind::Eq, "="));
    VYK_ASSIGN(assignment.value, parse_expr());
    return assignment;
}

// DELETE FROM tables [WHERE condition], after DELETE.
Result<ast::Statement> Parser::parse_delete() {
    // FROM is required, and a comma-separated list of tables may follow.
    VYK_TRY(expect_keyword("FROM"));
    VYK_ASSIGN(auto from, parse_from_list());
    ast::Delete del{std::move(from), std::nullopt};
    if (parse_keyword("WHERE")) {
        VYK_ASSIGN(del.selection, parse_expr());
    }
    return ast::Statement{std::move(del)};
}

// DROP kind [IF EXISTS] name, ... [CASCADE | RESTRICT] [PURGE], after DROP.
Result<ast::Statement> Parser::parse_drop() {
    std::optional<ast::ObjectType> type;
    // Tries the keyword of every ObjectType numbered 0 through Type, in numeric order, and stops
    // at the first match. An enumerator numbered after Type is never tried.
    for (uint8_t i = 0; !type && i <= static_cast<uint8_t>(ast::ObjectType::Type); ++i) {
        if (parse_keyword(to_sql(static_cast<ast::ObjectType>(i)))) type = static_cast<ast::ObjectType>(i);
    }
    if (!type) return expected("TABLE, VIEW, INDEX, SCHEMA, DATABASE, ROLE, SEQUENCE, STAGE or TYPE after DROP");
    ast::Drop drop;
    drop.object_type = *type;
    drop.if_exists = parse_keywords({"IF", "EXISTS"});
    VYK_ASSIGN(drop.names, parse_comma_separated(&Parser::parse_object_name));
    // RESTRICT is looked for only when CASCADE is absent. For "CASCADE RESTRICT", RESTRICT is left
    // unconsumed and parse_statements rejects it as "Expected: end of statement".
    drop.cascade = parse_keyword("CASCADE");
    if (!drop.cascade) drop.restrict = parse_keyword("RESTRICT");
    // PURGE is recognised only after CASCADE or RESTRICT, or in their place.
    drop.purge = parse_keyword("PURGE");
    return ast::Statement{std::move(drop)};
}

}  // namespace vyk::sql
