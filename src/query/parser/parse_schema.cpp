// CREATE TABLE, CREATE INDEX, ALTER TABLE, CREATE FUNCTION, CREATE TRIGGER
// and CREATE SCHEMA.
#include "query/parser/keywords.hpp"
#include "query/parser/parser_impl.hpp"

namespace vyk::sql {

namespace {

// Detects the keywords that begin a table constraint from the next token alone.
// parse_table_constraint can then decline without consuming anything.
bool is_constraint_start(const Token& token) {
    return is_keyword(token, "CONSTRAINT") || is_keyword(token, "PRIMARY") || is_keyword(token, "UNIQUE") ||
           is_keyword(token, "FOREIGN") || is_keyword(token, "CHECK");
}

}  // namespace

// After CREATE: [OR REPLACE] [TEMPORARY | TEMP] and the object kind.
Result<ast::Statement> Parser::parse_create() {
    // OR REPLACE is read before TEMPORARY or TEMP, so they must be written in that order.
    bool or_replace = parse_keywords({"OR", "REPLACE"});
    bool temporary = parse_keyword("TEMPORARY") || parse_keyword("TEMP");
    if (parse_keyword("TABLE")) return parse_create_table(or_replace, temporary);
    if (parse_keyword("FUNCTION")) return parse_create_function(or_replace, temporary);
    // TRIGGER is refused after TEMPORARY, and INDEX and SCHEMA are reached only with neither
    // modifier. "CREATE TEMP INDEX" therefore falls to the final error.
    if (!temporary && parse_keyword("TRIGGER")) return parse_create_trigger(or_replace);
    if (!or_replace && !temporary) {
        // UNIQUE read here only applies to INDEX. "CREATE UNIQUE SCHEMA" reports that INDEX was
        // expected.
        bool unique = parse_keyword("UNIQUE");
        if (parse_keyword("INDEX")) return parse_create_index(unique);
        if (!unique && parse_keyword("SCHEMA")) {
            ast::CreateSchema schema;
            schema.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
            VYK_ASSIGN(schema.name, parse_object_name());
            return ast::Statement{std::move(schema)};
        }
        if (unique) return expected("INDEX");
    }
    return expected("TABLE, INDEX, FUNCTION, TRIGGER or SCHEMA after CREATE");
}

// [IF NOT EXISTS] name {LIKE other | [(elements)]} [WITH (options)] [AS query]
Result<ast::Statement> Parser::parse_create_table(bool or_replace, bool temporary) {
    ast::CreateTable table;
    table.or_replace = or_replace;
    table.temporary = temporary;
    table.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
    VYK_ASSIGN(table.name, parse_object_name());
    // LIKE and a parenthesized element list exclude each other. With neither, as in "CREATE TABLE
    // t AS SELECT ...", the table has no columns.
    if (parse_keyword("LIKE")) {
        VYK_ASSIGN(table.like, parse_object_name());
    } else if (consume(TokenKind::LParen)) {
        // An empty "()" is consumed at once and leaves both columns and constraints empty.
        if (!consume(TokenKind::RParen)) {
            do {
                VYK_TRY(parse_table_element(table));
            } while (consume(TokenKind::Comma));
            VYK_TRY(expect(TokenKind::RParen, ")"));
        }
    }
    // WITH options are name = expression pairs inside parentheses, separated by commas.
    if (parse_keyword("WITH")) {
        VYK_TRY(expect(TokenKind::LParen, "("));
        VYK_ASSIGN(table.with_options, parse_comma_separated(&Parser::parse_sql_option));
        VYK_TRY(expect(TokenKind::RParen, ")"));
    }
    // The AS query is parsed with parse_query, so it may be a full set expression with ORDER BY
    // and LIMIT.
    if (parse_keyword("AS")) {
        VYK_ASSIGN(auto query, parse_query());
        table.query = std::move(query);
    }
    return ast::Statement{std::move(table)};
}

Status Parser::parse_table_element(ast::CreateTable& table) {
    // A constraint is tried first; only when no constraint keyword starts the element is it read
    // as a column. Columns and constraints go to separate lists, so their relative order is not
    // kept.
    VYK_ASSIGN(auto constraint, parse_table_constraint());
    if (constraint) {
        table.constraints.push_back(std::move(*constraint));
        return {};
    }
    VYK_ASSIGN(auto column, parse_column_def());
    table.columns.push_back(std::move(column));
    return {};
}

Result<ast::ColumnDef> Parser::parse_column_def() {
    VYK_ASSIGN(auto name, parse_identifier());
    VYK_ASSIGN(auto type, parse_data_type());
    ast::ColumnDef column{std::move(name), std::move(type), {}};
    // Options are read until none matches and are kept in written order, duplicates included. "id
    // INT NOT NULL PRIMARY KEY" gives two options.
    for (;;) {
        VYK_ASSIGN(auto option, parse_column_option());
        if (!option) return column;
        column.options.push_back(std::move(*option));
    }
}

Result<std::optional<ast::ColumnOption>> Parser::parse_column_option() {
    if (parse_keywords({"NOT", "NULL"})) return ast::ColumnOption{ast::NotNullOption{}};
    if (parse_keyword("NULL")) return ast::ColumnOption{ast::NullOption{}};
    if (parse_keyword("DEFAULT")) {
        VYK_ASSIGN(auto value, parse_expr());
        return ast::ColumnOption{ast::DefaultOption{std::move(value)}};
    }
    if (parse_keywords({"PRIMARY", "KEY"})) return ast::ColumnOption{ast::PrimaryKeyOption{}};
    if (parse_keyword("UNIQUE")) return ast::ColumnOption{ast::UniqueOption{}};
    if (parse_keyword("REFERENCES")) {
        ast::ReferencesOption references;
        VYK_ASSIGN(references.table, parse_object_name());
        // The referenced column list is optional; it is parsed only when "(" follows the table
        // name.
        if (peek_kind(TokenKind::LParen)) {
            VYK_ASSIGN(references.columns, parse_parenthesized_identifiers());
        }
        return ast::ColumnOption{std::move(references)};
    }
    if (parse_keyword("CHECK")) {
        // The column-level CHECK requires its expression in parentheses.
        VYK_TRY(expect(TokenKind::LParen, "("));
        VYK_ASSIGN(auto expr, parse_expr());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        return ast::ColumnOption{ast::CheckOption{std::move(expr)}};
    }
    // Returning nothing ends the option loop in parse_column_def and leaves the word for the
    // caller.
    return std::nullopt;
}

// [CONSTRAINT name] PRIMARY KEY (...) | UNIQUE (...) | FOREIGN KEY (...)
// REFERENCES t (...) | CHECK (expr); nothing when no constraint starts here.
Result<std::optional<ast::TableConstraint>> Parser::parse_table_constraint() {
    if (!is_constraint_start(peek())) return std::nullopt;
    // The CheckConstraint is a placeholder; every branch that returns successfully overwrites it.
    ast::TableConstraint constraint{std::nullopt, ast::CheckConstraint{}};
    // Once CONSTRAINT and its name are consumed, a constraint kind must follow, or the error below
    // is reported.
    if (parse_keyword("CONSTRAINT")) {
        VYK_ASSIGN(constraint.name, parse_identifier());
    }
    if (parse_keywords({"PRIMARY", "KEY"})) {
        VYK_ASSIGN(auto columns, parse_parenthesized_identifiers());
        constraint.node = ast::PrimaryKeyConstraint{std::move(columns)};
    } else if (parse_keyword("UNIQUE")) {
        VYK_ASSIGN(auto columns, parse_parenthesized_identifiers());
        constraint.node = ast::UniqueConstraint{std::move(columns)};
    } else if (parse_keywords({"FOREIGN", "KEY"})) {
        ast::ForeignKeyConstraint foreign;
        VYK_ASSIGN(foreign.columns, parse_parenthesized_identifiers());
        VYK_TRY(expect_keyword("REFERENCES"));
        VYK_ASSIGN(foreign.foreign_table, parse_object_name());
        // Unlike the REFERENCES column option, a FOREIGN KEY constraint requires the referenced
        // column list.
        VYK_ASSIGN(foreign.referred_columns, parse_parenthesized_identifiers());
        constraint.node = std::move(foreign);
    } else if (parse_keyword("CHECK")) {
        VYK_TRY(expect(TokenKind::LParen, "("));
        VYK_ASSIGN(auto expr, parse_expr());
        VYK_TRY(expect(TokenKind::RParen, ")"));
        constraint.node = ast::CheckConstraint{std::move(expr)};
    } else {
        return expected("PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK");
    }
    return constraint;
}

Result<ast::SqlOption> Parser::parse_sql_option() {
    VYK_ASSIGN(auto name, parse_identifier());
    // Each option needs an explicit "=" between name and value.
    VYK_TRY(expect(TokenKind::Eq, "="));
    VYK_ASSIGN(auto value, parse_expr());
    return ast::SqlOption{std::move(name), std::move(value)};
}

// After [UNIQUE] INDEX: [CONCURRENTLY] [IF NOT EXISTS] [name] ON t
// [USING method] (keys) [WHERE predicate].
Result<ast::Statement> Parser::parse_create_index(bool unique) {
    ast::CreateIndex index;
    index.unique = unique;
    // CONCURRENTLY must come before IF NOT EXISTS.
    index.concurrently = parse_keyword("CONCURRENTLY");
    index.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
    // The index name is optional. It is skipped when ON follows directly, as in "CREATE INDEX ON t
    // (a)".
    if (!peek_keyword("ON")) {
        VYK_ASSIGN(index.name, parse_object_name());
    }
    VYK_TRY(expect_keyword("ON"));
    VYK_ASSIGN(index.table, parse_object_name());
    if (parse_keyword("USING")) {
        VYK_ASSIGN(index.using_method, parse_identifier());
    }
    VYK_TRY(expect(TokenKind::LParen, "("));
    if (!consume(TokenKind::RParen)) {
        // Keys are parsed as ORDER BY items, so each may carry ASC or DESC and NULLS FIRST or
        // LAST. An empty "()" leaves the list empty.
        VYK_ASSIGN(index.columns, parse_order_by_list());
        VYK_TRY(expect(TokenKind::RParen, ")"));
    }
    if (parse_keyword("WHERE")) {
        VYK_ASSIGN(index.predicate, parse_expr());
    }
    return ast::Statement{std::move(index)};
}

// After ALTER: TABLE [IF EXISTS] name [operation, ...].
Result<ast::Statement> Parser::parse_alter_table() {
    VYK_TRY(expect_keyword("TABLE"));
    ast::AlterTable alter;
    alter.if_exists = parse_keywords({"IF", "EXISTS"});
    VYK_ASSIGN(alter.name, parse_object_name());
    // "ALTER TABLE t" followed by end of input or ";" has no operations; any other token requires
    // at least one operation.
    if (peek_kind(TokenKind::Eof) || peek_kind(TokenKind::Semicolon)) return ast::Statement{std::move(alter)};
    VYK_ASSIGN(alter.operations, parse_comma_separated(&Parser::parse_alter_operation));
    return ast::Statement{std::move(alter)};
}

Result<ast::AlterTableOperation> Parser::parse_alter_operation() {
    using Op = ast::AlterTableOperation;
    if (parse_keyword("ADD")) {
        // ADD tries a table constraint first. Otherwise an optional COLUMN and IF NOT EXISTS
        // precede the column definition, in that order.
        VYK_ASSIGN(auto constraint, parse_table_constraint());
        if (constraint) return Op{ast::AddConstraint{std::move(*constraint)}};
        parse_keyword("COLUMN");
        bool if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
        VYK_ASSIGN(auto column, parse_column_def());
        return Op{ast::AddColumn{if_not_exists, std::move(column)}};
    }
    if (parse_keyword("DROP")) {
        // DROP CONSTRAINT names a constraint; otherwise an optional COLUMN precedes a column name.
        // Both record IF EXISTS and CASCADE the same way.
        bool is_constraint = parse_keyword("CONSTRAINT");
        if (!is_constraint) parse_keyword("COLUMN");
        bool if_exists = parse_keywords({"IF", "EXISTS"});
        VYK_ASSIGN(auto name, parse_identifier());
        bool cascade = parse_keyword("CASCADE");
        if (is_constraint) return Op{ast::DropConstraint{std::move(name), if_exists, cascade}};
        return Op{ast::DropColumn{std::move(name), if_exists, cascade}};
    }
    if (parse_keyword("RENAME")) {
        // RENAME TO renames the table and takes a qualified name. Otherwise RENAME [COLUMN] old TO
        // new takes plain identifiers.
        if (parse_keyword("TO")) {
            VYK_ASSIGN(auto name, parse_object_name());
            return Op{ast::RenameTable{std::move(name)}};
        }
        parse_keyword("COLUMN");
        VYK_ASSIGN(auto old_name, parse_identifier());
        VYK_TRY(expect_keyword("TO"));
        VYK_ASSIGN(auto new_name, parse_identifier());
        return Op{ast::RenameColumn{std::move(old_name), std::move(new_name)}};
    }
    if (parse_keyword("ALTER")) {
        VYK_ASSIGN(auto column, parse_alter_column());
        return Op{std::move(column)};
    }
    return expected("ADD, DROP, RENAME or ALTER");
}

// After ALTER: [COLUMN] c {SET NOT NULL | DROP NOT NULL | SET DEFAULT e |
// DROP DEFAULT | [SET DATA] TYPE t}.
Result<ast::AlterColumn> Parser::parse_alter_column() {
    parse_keyword("COLUMN");
    VYK_ASSIGN(auto column, parse_identifier());
    // SetNotNull is the initial change, so a matched SET NOT NULL returns at once; every other
    // branch replaces it.
    ast::AlterColumn alter{std::move(column), ast::SetNotNull{}};
    if (parse_keywords({"SET", "NOT", "NULL"})) return alter;
    if (parse_keywords({"DROP", "NOT", "NULL"})) {
        alter.change = ast::DropNotNull{};
    } else if (parse_keywords({"SET", "DEFAULT"})) {
        VYK_ASSIGN(auto value, parse_expr());
        alter.change = ast::SetDefault{std::move(value)};
    } else if (parse_keywords({"DROP", "DEFAULT"})) {
        alter.change = ast::DropDefault{};
    } else if (parse_keywords({"SET", "DATA", "TYPE"}) || parse_keyword("TYPE")) {
        VYK_ASSIGN(auto type, parse_data_type());
        alter.change = ast::SetDataType{std::move(type)};
    } else {
        return expected("SET NOT NULL, DROP NOT NULL, SET DEFAULT, DROP DEFAULT or TYPE");
    }
    return alter;
}

// After FUNCTION: name ([param, ...]) followed by RETURNS type, LANGUAGE
// name and AS 'body' in any order, each at most once.
Result<ast::Statement> Parser::parse_create_function(bool or_replace, bool temporary) {
    ast::CreateFunction function;
    function.or_replace = or_replace;
    function.temporary = temporary;
    VYK_ASSIGN(function.name, parse_object_name());
    VYK_TRY(expect(TokenKind::LParen, "("));
    // An empty "()" is consumed at once, giving a function with no parameters.
    if (!consume(TokenKind::RParen)) {
        VYK_ASSIGN(function.params, parse_comma_separated(&Parser::parse_function_param));
        VYK_TRY(expect(TokenKind::RParen, ")"));
    }
    // RETURNS, LANGUAGE and AS each fill one optional field, and none is required. A repeated or
    // unknown clause ends the loop, so "CREATE FUNCTION f()" alone yields all three empty.
    for (;;) {
        if (!function.returns && parse_keyword("RETURNS")) {
            VYK_ASSIGN(function.returns, parse_data_type());
        } else if (!function.language && parse_keyword("LANGUAGE")) {
            VYK_ASSIGN(function.language, parse_identifier());
        } else if (!function.body && parse_keyword("AS")) {
            const Token& body = peek();
            // Only a single-quoted or dollar-quoted token is accepted as the body. The dollar form
            // also keeps its quote tag.
            if (body.kind == TokenKind::SingleQuoted) {
                function.body = ast::Value{ast::SingleQuotedString{std::string(body.text)}};
            } else if (body.kind == TokenKind::DollarQuoted) {
                function.body = ast::Value{ast::DollarQuotedString{std::string(body.text), std::string(body.quote_tag)}};
            } else {
                return expected("a string literal");
            }
            // The body token is consumed only after its kind has been checked.
            next();
        } else {
            return ast::Statement{std::move(function)};
        }
    }
}

// `name type`, or a bare type when a single word (or a type with
// parameters) stands before the next "," or ")".
Result<ast::FunctionParam> Parser::parse_function_param() {
    ast::FunctionParam param;
    if (peek_kind(TokenKind::Word) && peek_kind(TokenKind::Word, 1)) {
        VYK_ASSIGN(param.name, parse_identifier());
    }
    VYK_ASSIGN(param.data_type, parse_data_type());
    return param;
}

// After TRIGGER: name {BEFORE | AFTER | INSTEAD OF} event [OR event ...]
// ON table [FOR [EACH] {ROW | STATEMENT}] [WHEN (condition)]
// EXECUTE {FUNCTION | PROCEDURE} name([args]).
Result<ast::Statement> Parser::parse_create_trigger(bool or_replace) {
    ast::CreateTrigger trigger;
    trigger.or_replace = or_replace;
    VYK_ASSIGN(trigger.name, parse_object_name());
    if (parse_keyword("BEFORE")) {
        trigger.period = ast::TriggerPeriod::Before;
    } else if (parse_keyword("AFTER")) {
        trigger.period = ast::TriggerPeriod::After;
    } else if (parse_keywords({"INSTEAD", "OF"})) {
        trigger.period = ast::TriggerPeriod::InsteadOf;
    } else {
        return expected("BEFORE, AFTER or INSTEAD OF");
    }
    // At least one event is required; further events follow OR.
    do {
        VYK_ASSIGN(auto event, parse_trigger_event());
        trigger.events.push_back(std::move(event));
    } while (parse_keyword("OR"));
    VYK_TRY(expect_keyword("ON"));
    VYK_ASSIGN(trigger.table, parse_object_name());
    if (parse_keyword("FOR")) {
        // EACH is optional, but ROW or STATEMENT must follow FOR.
        parse_keyword("EACH");
        if (parse_keyword("ROW")) {
            trigger.for_each = ast::TriggerObject::Row;
        } else if (parse_keyword("STATEMENT")) {
            trigger.for_each = ast::TriggerObject::Statement;
        } else {
            return expected("ROW or STATEMENT");
        }
    }
    if (parse_keyword("WHEN")) {
        VYK_TRY(expect(TokenKind::LParen, "("));
        VYK_ASSIGN(trigger.condition, parse_expr());
        VYK_TRY(expect(TokenKind::RParen, ")"));
    }
    VYK_TRY(expect_keyword("EXECUTE"));
    // EXECUTE PROCEDURE sets exec_procedure; otherwise FUNCTION is required.
    trigger.exec_procedure = parse_keyword("PROCEDURE");
    if (!trigger.exec_procedure) VYK_TRY(expect_keyword("FUNCTION"));
    VYK_ASSIGN(trigger.function, parse_object_name());
    VYK_TRY(expect(TokenKind::LParen, "("));
    // An empty "()" gives no arguments.
    if (!consume(TokenKind::RParen)) {
        VYK_ASSIGN(trigger.args, parse_expr_list());
        VYK_TRY(expect(TokenKind::RParen, ")"));
    }
    return ast::Statement{std::move(trigger)};
}

Result<ast::TriggerEvent> Parser::parse_trigger_event() {
    if (parse_keyword("INSERT")) return ast::TriggerEvent{ast::TriggerEventKind::Insert, {}};
    if (parse_keyword("DELETE")) return ast::TriggerEvent{ast::TriggerEventKind::Delete, {}};
    if (parse_keyword("TRUNCATE")) return ast::TriggerEvent{ast::TriggerEventKind::Truncate, {}};
    // Only UPDATE may take an OF column list; the other events leave columns empty.
    if (!parse_keyword("UPDATE")) return expected("INSERT, UPDATE, DELETE or TRUNCATE");
    ast::TriggerEvent event{ast::TriggerEventKind::Update, {}};
    if (parse_keyword("OF")) {
        VYK_ASSIGN(event.columns, parse_comma_separated(&Parser::parse_identifier));
    }
    return event;
}

}  // namespace vyk::sql
