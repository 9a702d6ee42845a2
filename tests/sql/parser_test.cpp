// The shape of parsed trees: precedence, names and literals as written,
// joins, statement splitting, errors and the nesting limits.
#include <gtest/gtest.h>

#include <string>

#include "query/parser/debug.hpp"
#include "query/parser/parser.hpp"
#include "query/parser/printer.hpp"

namespace vyk::sql {
namespace {

// Parses the text and expects exactly one statement. On a parse error or any other count it
// records a failure and returns a ShowTables statement, so the caller still gets a valid value. A
// caller that then takes a Select out of that value with std::get throws std::bad_variant_access,
// which gtest reports as a failure of that test.
ast::Statement parse_one(const std::string& sql) {
    auto parsed = parse_sql(sql);
    // gtest builds the streamed message only when the check fails, so parsed.error() is read only
    // when there is no value.
    EXPECT_TRUE(parsed.has_value()) << sql << ": " << parsed.error().display();
    // Because of short-circuit evaluation, size() is read only when the parse succeeded.
    if (!parsed || parsed->size() != 1) {
        ADD_FAILURE() << "expected one statement: " << sql;
        return ast::Statement{ast::ShowTables{}};
    }
    return std::move(parsed->front());
}

// Works only on a plain SELECT query. For any other statement, or a query whose body is not a
// Select (a VALUES body, for example), std::get throws std::bad_variant_access.
const ast::Select& select_of(const ast::Statement& statement) {
    return std::get<ast::Select>(std::get<ast::Query>(statement.node).body.node);
}

// The expression of the first SELECT item of "SELECT <expr>".
ast::Expr parse_expr(const std::string& expr) {
    // Any expression is wrapped as "SELECT <expr>" and checked with parse_one, so an expression
    // that makes the whole statement fail shows up as a failure here.
    ast::Statement statement = parse_one("SELECT " + expr);
    const ast::Select& select = select_of(statement);
    // at(0) throws std::out_of_range if the projection is empty. std::get throws if the first item
    // is not an unnamed expression.
    return std::get<ast::UnnamedExpr>(select.projection.at(0).node).expr;
}

// "(" + the pieces + ")"; appending avoids a false -Wrestrict of g++ 12 on
// chains of string concatenation.
std::string parenthesize(std::initializer_list<std::string> pieces) {
    // Builds the string by appending piece after piece into one buffer, so pieces of any count
    // concatenate in order.
    std::string out = "(";
    for (const std::string& piece : pieces) out += piece;
    out += ')';
    return out;
}

// The expression with every operator application in parentheses.
std::string grouped(const ast::Expr& expr) {
    // Rebuilds the expression with one pair of parentheses around each operator node, so the
    // printed shape shows the tree. For "-a::int" the Minus wraps a Cast: the Cast prints
    // "(a::INT)" and the Minus prints "(-(a::INT))". Leaves and all other node kinds fall to
    // to_sql of the whole node.
    return std::visit(
        [&](const auto& node) -> std::string {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, ast::BinaryOp>) {
                return parenthesize({grouped(*node.left), " ", std::string(to_sql(node.op)), " ", grouped(*node.right)});
            } else if constexpr (std::is_same_v<T, ast::UnaryOp>) {
                // Any unary operator other than Not and Minus prints as "+".
                std::string op = node.op == ast::UnaryOperator::Not     ? "NOT "
                                 : node.op == ast::UnaryOperator::Minus ? "-"
                                                                        : "+";
                return parenthesize({op, grouped(*node.expr)});
            } else if constexpr (std::is_same_v<T, ast::IsNull>) {
                return parenthesize({grouped(*node.expr), " IS NULL"});
            } else if constexpr (std::is_same_v<T, ast::Between>) {
                return parenthesize({grouped(*node.expr), " BETWEEN ", grouped(*node.low), " AND ", grouped(*node.high)});
            } else if constexpr (std::is_same_v<T, ast::Like>) {
                return parenthesize({grouped(*node.expr), " LIKE ", grouped(*node.pattern)});
            } else if constexpr (std::is_same_v<T, ast::InList>) {
                // Only the operand and IN or NOT IN are printed; the list itself is dropped. This
                // is why the cases expect "(b NOT IN)".
                return parenthesize({grouped(*node.expr), node.negated ? " NOT IN" : " IN"});
            } else if constexpr (std::is_same_v<T, ast::Cast>) {
                return parenthesize({grouped(*node.expr), "::", to_sql(node.data_type)});
            } else {
                // Uses the enclosing expr, which for this branch is the same node the visitor was
                // given.
                return to_sql(expr);
            }
        },
        expr.node);
}

TEST(ParserTest, OperatorPrecedenceAndAssociativity) {
    struct Case {
        const char* expr;
        const char* grouped;
    };
    // Each case pairs a source expression with its fully grouped form. In "a + b * c - d", * binds
    // tighter than +, and + and - group from the left, which gives "((a + (b * c)) - d)". "a < b =
    // c > d" shows that the comparison operators all share one level and group from the left.
    const Case cases[] = {
        {"a + b * c - d", "((a + (b * c)) - d)"},
        {"a - b - c", "((a - b) - c)"},
        {"a / b % c", "((a / b) % c)"},
        {"a OR b AND NOT c = d", "(a OR (b AND (NOT (c = d))))"},
        {"a XOR b OR c AND d", "((a XOR b) OR (c AND d))"},
        {"a = 1 IS NULL", "((a = 1) IS NULL)"},
        {"NOT a IS NULL", "(NOT (a IS NULL))"},
        {"-a * b", "((-a) * b)"},
        {"-a::int", "(-(a::INT))"},
        {"a BETWEEN 1 + 1 AND 2 AND b", "((a BETWEEN (1 + 1) AND 2) AND b)"},
        {"a || b = c", "((a || b) = c)"},
        {"a LIKE 'x' OR b NOT IN (1)", "((a LIKE 'x') OR (b NOT IN))"},
        {"NOT a IN (1)", "(NOT (a IN))"},
        {"a | b & c", "(a | (b & c))"},
        {"a < b = c > d", "(((a < b) = c) > d)"},
        {"(a + b) * c", "((a + b) * c)"},
    };
    // The source expression goes into the message, so a failure names the case.
    for (const Case& c : cases) EXPECT_EQ(grouped(parse_expr(c.expr)), c.grouped) << c.expr;
}

TEST(ParserTest, KeepsNamesAndLiteralsAsWritten) {
    ast::Statement statement = parse_one(
        "SELECT MixedCase, \"Quoted\"\"Name\", `tick`, 2.50, 007, 'it''s', upper(x), \"lower\"(y) "
        "FROM Sch.\"Tab\"");
    const ast::Select& select = select_of(statement);
    // Returns a copy of the i-th projection expression. at() throws std::out_of_range past the
    // last item.
    auto item = [&](size_t i) { return std::get<ast::UnnamedExpr>(select.projection.at(i).node).expr; };

    // An unquoted name keeps its case and records no quote character.
    EXPECT_EQ(std::get<ast::Identifier>(item(0).node).ident, (ast::Ident{"MixedCase", std::nullopt}));
    // A doubled quote inside a quoted name reads as one quote character, and the quote character
    // is kept.
    EXPECT_EQ(std::get<ast::Identifier>(item(1).node).ident, (ast::Ident{"Quoted\"Name", '"'}));
    EXPECT_EQ(std::get<ast::Identifier>(item(2).node).ident, (ast::Ident{"tick", '`'}));
    // Numbers keep their text as written: "2.50" and "007" are not normalized.
    EXPECT_EQ(std::get<ast::Literal>(item(3).node).value, (ast::Value{ast::Number{"2.50"}}));
    EXPECT_EQ(std::get<ast::Literal>(item(4).node).value, (ast::Value{ast::Number{"007"}}));
    // The doubled single quote is unescaped in the stored value.
    EXPECT_EQ(std::get<ast::Literal>(item(5).node).value, (ast::Value{ast::SingleQuotedString{"it's"}}));
    // Unquoted function names are upper-cased; quoted ones are kept.
    EXPECT_EQ(std::get<ast::Function>(item(6).node).name.parts.at(0).value, "UPPER");
    EXPECT_EQ(std::get<ast::Function>(item(7).node).name.parts.at(0).value, "lower");

    const auto& table = std::get<ast::Table>(select.from.at(0).relation.node);
    // Printing brings back the quotes only on the part that had them.
    EXPECT_EQ(to_sql(table.name), "Sch.\"Tab\"");
}

TEST(ParserTest, KeywordsAreCaseInsensitiveAndNonReservedOnesAreNames) {
    ast::Statement statement = parse_one("sElEcT key, value, date, name, type, text FROM data AS d");
    EXPECT_EQ(select_of(statement).projection.size(), 6u);
    ast::Statement create = parse_one("CREATE TABLE events (key INT, type TEXT, date DATE, index INT)");
    // The non-reserved words key, type, date and index are accepted as column names, and the
    // statement prints back unchanged.
    EXPECT_EQ(to_sql(create), "CREATE TABLE events (key INT, type TEXT, date DATE, index INT)");
    // A reserved word needs quotes to be a name.
    EXPECT_FALSE(parse_sql("SELECT from FROM t").has_value());
    EXPECT_TRUE(parse_sql("SELECT \"from\" FROM t").has_value());
}

TEST(ParserTest, JoinKindsAndConstraints) {
    struct Case {
        const char* join;
        ast::JoinKind kind;
        // This is the index of the alternative held by the constraint variant. A join with no ON,
        // USING or NATURAL, such as "CROSS JOIN b" or a bare "JOIN b", gives 3.
        size_t constraint_index;  // On, Using, Natural, None
    };
    const Case cases[] = {
        {"JOIN b ON x", ast::JoinKind::Inner, 0},
        {"INNER JOIN b ON x", ast::JoinKind::Inner, 0},
        {"LEFT JOIN b ON x", ast::JoinKind::LeftOuter, 0},
        {"LEFT OUTER JOIN b USING (x)", ast::JoinKind::LeftOuter, 1},
        {"RIGHT OUTER JOIN b ON x", ast::JoinKind::RightOuter, 0},
        {"FULL JOIN b ON x", ast::JoinKind::FullOuter, 0},
        {"CROSS JOIN b", ast::JoinKind::Cross, 3},
        {"NATURAL JOIN b", ast::JoinKind::Inner, 2},
        {"NATURAL LEFT JOIN b", ast::JoinKind::LeftOuter, 2},
        {"JOIN b", ast::JoinKind::Inner, 3},
        {"LEFT ANTI JOIN b ON x", ast::JoinKind::LeftAnti, 0},
        {"RIGHT SEMI JOIN b ON x", ast::JoinKind::RightSemi, 0},
        {"CROSS APPLY b", ast::JoinKind::CrossApply, 3},
        {"OUTER APPLY b", ast::JoinKind::OuterApply, 3},
    };
    for (const Case& c : cases) {
        ast::Statement statement = parse_one(std::string("SELECT * FROM a ") + c.join);
        const auto& joins = select_of(statement).from.at(0).joins;
        // An ASSERT in the loop ends the whole test at the first case that does not give exactly
        // one join.
        ASSERT_EQ(joins.size(), 1u) << c.join;
        EXPECT_EQ(joins[0].op.kind, c.kind) << c.join;
        EXPECT_EQ(joins[0].op.constraint.node.index(), c.constraint_index) << c.join;
    }
}

// The rows of "INSERT INTO t VALUES ...".
const std::vector<std::vector<ast::Expr>>& values_rows(const ast::Statement& statement) {
    // Throws std::bad_variant_access unless the statement is an Insert whose source query has a
    // VALUES body.
    const auto& insert = std::get<ast::Insert>(statement.node);
    return std::get<ast::Values>((*insert.source)->body.node).rows;
}

// An item standing alone in a VALUES row (a literal, a signed number) is
// built apart from other expressions; it must give the tree that the same
// item gives as an expression anywhere else, whatever its place in the row.
TEST(ParserTest, ValuesItemsParseAsTheSameExpressionsElsewhere) {
    // The list covers lone literals, signed numbers, quoted strings, placeholders and keyword
    // values. It also holds items that only look like literals and must take the general
    // expression road.
    const char* const items[] = {
        "123456", "0", "007", "1234.25", ".5", "1e10", "2.5E-3", "1e+7", "9223372036854775808",
        "-7", "+7", "- 7", "-1234.25", "-1e-5", "-9223372036854775808",
        "'n456'", "''", "'it''s'", "'a,b)'", "'é'", "N'x'", "X'ab'", "$$d$$", "$t$x$t$", "?", "$1",
        "NULL", "null", "TRUE", "false",
        // Not lone literals: these take the general road.
        "-7 * 2", "-7 + 1", "1 + 2", "- -7", "-'a'", "-x", "+NULL", "a", "\"NULL\"", "(1)", "(-1)",
        "1::INT", "NULL IS NULL", "'a' || 'b'", "TRUE AND FALSE", "1 BETWEEN 0 AND 2", "NOT TRUE",
        "1 IN (1, 2)", "'a' LIKE 'b'", "CAST(1 AS INT)", "f(1, -2)", "(1, 2)", "CASE WHEN TRUE THEN 1 END",
    };
    for (const char* item : items) {
        const ast::Expr expected = parse_expr(item);
        const std::string one = item;
        // For "-7" this builds "INSERT INTO t VALUES (-7), (-7, x, -7),\n(y, -7)". The item then
        // appears alone in a row, before a comma, after a comma, and after a line break.
        ast::Statement statement =
            parse_one("INSERT INTO t VALUES (" + one + "), (" + one + ", x, " + one + "),\n(y, " + one + ")");
        const auto& rows = values_rows(statement);
        // An item that split or merged rows changes the count from 3 and ends the test at once.
        ASSERT_EQ(rows.size(), 3u) << item;
        EXPECT_EQ(rows[0].at(0), expected) << item;
        EXPECT_EQ(rows[1].at(0), expected) << item;
        EXPECT_EQ(rows[1].at(2), expected) << item;
        EXPECT_EQ(rows[2].at(1), expected) << item;
    }
}

TEST(ParserTest, MalformedValuesRowsNameTheirFault) {
    struct Case {
        const char* values;
        const char* message;
    };
    // Positions count from the start of "INSERT INTO t VALUES " (21 characters).
    const Case cases[] = {
        {"(1, )", "Expected: an expression, found: ) at Line: 1, Column: 26"},
        {"(1 2)", "Expected: ), found: 2 at Line: 1, Column: 25"},
        {"(-)", "Expected: an expression, found: ) at Line: 1, Column: 24"},
        {"(- ,1)", "Expected: an expression, found: , at Line: 1, Column: 25"},
        {"(1,", "Expected: an expression, found: EOF at Line: 1, Column: 25"},
        {"(1), (2", "Expected: ), found: EOF at Line: 1, Column: 29"},
        {"(1), 2", "Expected: (, found: 2 at Line: 1, Column: 27"},
        {"(1 'a')", "Expected: ), found: 'a' at Line: 1, Column: 25"},
        {"(NULL NULL)", "Expected: ), found: NULL at Line: 1, Column: 28"},
        {"(1, 'abc)", "Unterminated string literal at Line: 1, Column: 26"},
        {"(1, 2) 'x", "Unterminated string literal at Line: 1, Column: 29"},
        {"(1, #)", "Unexpected character '#' at Line: 1, Column: 26"},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("INSERT INTO t VALUES ") + c.values;
        auto parsed = parse_sql(sql);
        ASSERT_FALSE(parsed.has_value()) << sql;
        // The message carries the fixed "sql parser error: " prefix before the tokenizer's or
        // parser's own text.
        EXPECT_EQ(parsed.error().as<err::SqlParse>()->message, std::string("sql parser error: ") + c.message) << sql;
    }
}

TEST(ParserTest, SplitsStatementsAndSkipsEmptyOnes) {
    struct Case {
        const char* sql;
        size_t statements;
    };
    // Empty text, bare semicolons and comments alone give no statements; block comments nest. The
    // last case has three statements: the semicolons inside the string and inside the line comment
    // do not split.
    const Case cases[] = {
        {"", 0},
        {" ;; ; ", 0},
        {"-- only a comment\n/* and /* nested */ another */", 0},
        {"SELECT 1", 1},
        {"SELECT 1;", 1},
        {";SELECT 1;;SELECT 'a;b' -- ; here\n; DROP TABLE t", 3},
    };
    for (const Case& c : cases) {
        auto parsed = parse_sql(c.sql);
        ASSERT_TRUE(parsed.has_value()) << c.sql << ": " << parsed.error().display();
        EXPECT_EQ(parsed->size(), c.statements) << c.sql;
    }
}

TEST(ParserTest, ErrorsNamePositionAndKeepTheText) {
    struct Case {
        const char* sql;
        const char* message;
    };
    // Columns count characters, not bytes. In "SELECT 'é' ~ 1" the é takes two bytes in UTF-8, yet
    // ~ is reported at column 12, its character position.
    const Case cases[] = {
        {"SELECT 'abc", "Unterminated string literal at Line: 1, Column: 8"},
        {"SELECT \"abc", "Expected close delimiter '\"' before EOF at Line: 1, Column: 8"},
        {"SELECT 1 /* open", "Unterminated multi-line comment at Line: 1, Column: 10"},
        {"SELECT 1;\n  SELECT # FROM t", "Unexpected character '#' at Line: 2, Column: 10"},
        {"SELECT 'é' ~ 1", "Unexpected character '~' at Line: 1, Column: 12"},
        {"SELEC 1", "Expected: an SQL statement, found: SELEC at Line: 1, Column: 1"},
        {"SELECT * FROM", "Expected: a table name, found: EOF at Line: 1, Column: 14"},
        {"SELECT a FROM t WHERE", "Expected: an expression, found: EOF at Line: 1, Column: 22"},
        {"SELECT 1 2", "Expected: end of statement, found: 2 at Line: 1, Column: 10"},
        {"SELECT 1; SELECT (1", "Expected: ), found: EOF at Line: 1, Column: 20"},
        {"INSERT INTO t (a) SET", "Expected: SELECT, VALUES, or a subquery in the query body, found: SET at "
                                  "Line: 1, Column: 19"},
        {"CREATE JOB nightly SCHEDULE '0 0 * * * *' EXECUTE FUNCTION cleanup()",
         "Expected: TABLE, INDEX, FUNCTION, TRIGGER or SCHEMA after CREATE, found: JOB at Line: 1, Column: 8"},
        {"DROP FUNCTION f", "Expected: TABLE, VIEW, INDEX, SCHEMA, DATABASE, ROLE, SEQUENCE, STAGE or TYPE after "
                            "DROP, found: FUNCTION at Line: 1, Column: 6"},
        {"SELECT a FROM t NATURAL CROSS JOIN u",
         "Expected: a join type after NATURAL, found: CROSS at Line: 1, Column: 25"},
        {"SELECT CAST(a AS) FROM t", "Expected: identifier, found: ) at Line: 1, Column: 17"},
        {"SELECT X'zz'", "Invalid hex string literal at Line: 1, Column: 8"},
        // A tokenizer error anywhere outranks a syntax error before it.
        {"SELECT 1 2 'abc", "Unterminated string literal at Line: 1, Column: 12"},
        {"SELEC 1; SELECT #", "Unexpected character '#' at Line: 1, Column: 17"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_sql(c.sql);
        ASSERT_FALSE(parsed.has_value()) << c.sql;
        const auto* error = parsed.error().as<err::SqlParse>();
        ASSERT_NE(error, nullptr) << c.sql;
        EXPECT_EQ(error->message, std::string("sql parser error: ") + c.message) << c.sql;
        // The error keeps the whole input text, not only the statement that failed.
        EXPECT_EQ(error->sql, c.sql);
    }
}

TEST(ParserTest, InvalidUtf8IsAnErrorNotACrash) {
    // The bytes 0xff and 0xfe can never appear in valid UTF-8, so the text is refused at column 8,
    // right after "SELECT ".
    auto parsed = parse_sql(std::string("SELECT \xff\xfe FROM t"));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().as<err::SqlParse>()->message,
              "sql parser error: Invalid UTF-8 in SQL text at Line: 1, Column: 8");
}

std::string repeat(std::string_view piece, size_t times) {
    // Gives an empty string when times is zero.
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

bool hits_recursion_limit(const std::string& sql) {
    auto parsed = parse_sql(sql);
    // Any other error text, or a successful parse, counts as not hitting the limit. This keeps a
    // plain syntax error from passing as a depth refusal.
    return !parsed && parsed.error().as<err::SqlParse>()->message == "sql parser error: recursion limit exceeded";
}

TEST(ParserTest, NestingBeyondTheLimitIsRefused) {
    // 40 nested parentheses parse and 60 do not, so the limit lies in between for this form.
    EXPECT_TRUE(parse_sql("SELECT " + repeat("(", 40) + "1" + repeat(")", 40)).has_value());
    EXPECT_TRUE(hits_recursion_limit("SELECT " + repeat("(", 60) + "1" + repeat(")", 60)));
    EXPECT_TRUE(hits_recursion_limit("SELECT " + repeat("NOT ", 60) + "a"));
    EXPECT_TRUE(hits_recursion_limit("SELECT " + repeat("- ", 60) + "a"));
    EXPECT_TRUE(hits_recursion_limit(repeat("SELECT * FROM (", 60) + "t" + repeat(")", 60)));
    EXPECT_TRUE(hits_recursion_limit("SELECT * FROM " + repeat("(", 60) + "t" + repeat(")", 60)));
    // Thirty nested IN subqueries already go past the limit, while 40 plain parentheses do not.
    // Each level of this form therefore uses more depth than one pair of parentheses.
    EXPECT_TRUE(hits_recursion_limit("SELECT a IN " + repeat("(SELECT a IN ", 30) + "(1)" + repeat(")", 30)));
    // Far deeper input than any stack could hold is refused just the same.
    EXPECT_TRUE(hits_recursion_limit("SELECT " + repeat("(", 100000)));
}

// A lone literal in VALUES counts as deep as any other item: nested as deep
// as can be, (1) parses exactly when (a) does and -1 exactly when -a does.
TEST(ParserTest, ValuesItemsCountTowardsTheNestingLimit) {
    // At every depth from 1 to 60, a literal and a name in the same spot must agree on whether the
    // parse succeeds. The lone-literal road therefore uses the same depth as the general one.
    for (size_t depth = 1; depth <= 60; ++depth) {
        auto nested = [&](const char* item) {
            return parse_sql("SELECT * FROM " + repeat("(", depth) + "VALUES (" + item + ")" + repeat(")", depth))
                .has_value();
        };
        EXPECT_EQ(nested("1"), nested("a")) << depth;
        EXPECT_EQ(nested("-1"), nested("-a")) << depth;
    }
    // At depth 60 the signed literal is refused by the limit itself, not by some other error.
    EXPECT_TRUE(hits_recursion_limit("SELECT * FROM " + repeat("(", 60) + "VALUES (-1)" + repeat(")", 60)));
}

TEST(ParserTest, LongOperatorChainsParseUpToTheTreeDepthLimit) {
    // 500 ORs parse.
    std::string ors = "SELECT * FROM t WHERE x = 0" + repeat(" OR x = 1", 500);
    ASSERT_TRUE(parse_sql(ors).has_value());
    // A chain of 5000 "+ 1" groups from the left into a tree that deep, and it is refused by the
    // limit. So are 5000 UNIONs.
    std::string sums = "SELECT 1" + repeat(" + 1", 5000);
    EXPECT_TRUE(hits_recursion_limit(sums));
    std::string unions = "SELECT 1" + repeat(" UNION SELECT 1", 5000);
    EXPECT_TRUE(hits_recursion_limit(unions));
}

TEST(DebugRenderingTest, NamesEachNodeKindAndItsFields) {
    auto statement = [](const std::string& sql) { return debug_string(parse_one(sql)); };
    // The debug form names each node kind with its fields. A bare identifier prints as Ident("a"),
    // and a quoted one shows its value and quote.
    EXPECT_EQ(debug_string(parse_expr("a IN (1, 'x')")),
              "InList { expr: Identifier(Ident(\"a\")), list: [Value(Number(\"1\")), "
              "Value(SingleQuotedString(\"x\"))], negated: false }");
    EXPECT_EQ(debug_string(parse_expr("-\"Q\".b")),
              "UnaryOp { op: Minus, expr: CompoundIdentifier([Ident { value: \"Q\", quote: '\"' }, Ident(\"b\")]) }");
    // A "$1" literal is kept as a placeholder holding its own text.
    EXPECT_EQ(debug_string(std::get<ast::Literal>(parse_expr("$1").node).value), "Placeholder(\"$1\")");
    EXPECT_EQ(debug_string(parse_expr("count(*)")),
              "Function { name: ObjectName([Ident(\"COUNT\")]), args: List(ArgList { distinct: false, "
              "args: [Unnamed(Wildcard)] }) }");
    EXPECT_EQ(debug_name(ast::BinaryOperator::StringConcat), "StringConcat");

    ast::Statement join = parse_one("SELECT * FROM a FULL JOIN b ON a.x = b.x");
    // The join kind wraps its constraint: FullOuter(On(...)).
    EXPECT_EQ(debug_string(select_of(join).from.at(0).joins.at(0).op),
              "FullOuter(On(BinaryOp { left: CompoundIdentifier([Ident(\"a\"), Ident(\"x\")]), op: Eq, "
              "right: CompoundIdentifier([Ident(\"b\"), Ident(\"x\")]) }))");
    ast::Statement cross = parse_one("SELECT * FROM a CROSS JOIN b");
    // A cross join has no constraint and prints as a single name.
    EXPECT_EQ(debug_string(select_of(cross).from.at(0).joins.at(0).op), "CrossJoin");
    EXPECT_EQ(debug_string(select_of(parse_one("SELECT t.* FROM t")).projection.at(0)),
              "QualifiedWildcard(ObjectName([Ident(\"t\")]))");

    ast::Statement alter = parse_one("ALTER TABLE t RENAME TO u");
    EXPECT_EQ(debug_string(std::get<ast::AlterTable>(alter.node).operations.at(0)),
              "RenameTable { new_name: ObjectName([Ident(\"u\")]) }");
    EXPECT_EQ(statement("SHOW TABLES"), "ShowTables");
    EXPECT_EQ(statement("CREATE SCHEMA s"),
              "CreateSchema { name: ObjectName([Ident(\"s\")]), if_not_exists: false }");
    EXPECT_EQ(debug_name(std::get<ast::Drop>(parse_one("DROP SCHEMA s").node).object_type), "Schema");
}

}  // namespace
}  // namespace vyk::sql

namespace vyk::sql {
namespace {

TEST(PrinterTest, PiecesPrintAsNamesAndDefinitionsAreRead) {
    ast::Statement update = parse_one("UPDATE t AS x SET (b, c) = (1, 2), \"D\" = 3");
    const auto& u = std::get<ast::Update>(update.node);
    EXPECT_EQ(to_sql(u.table.relation), "t AS x");
    // A tuple target prints inside parentheses; a quoted single target keeps its quotes.
    EXPECT_EQ(to_sql(u.assignments.at(0).target), "(b, c)");
    EXPECT_EQ(to_sql(u.assignments.at(1).target), "\"D\"");

    ast::Statement create = parse_one(
        "CREATE TABLE \"T\" (a varchar(20), b Decimal(10, 2), c double precision, d int, e \"My\".type) "
        "WITH (cold_strategy = 'sharding', hot_ttl = -1)");
    const auto& c = std::get<ast::CreateTable>(create.node);
    EXPECT_EQ(to_sql(c.name), "\"T\"");
    std::vector<std::string> types;
    for (const auto& column : c.columns) types.push_back(to_sql(column.data_type));
    // Unquoted type names print in upper case, and DECIMAL drops the space after the comma in its
    // arguments. The schema-qualified quoted type keeps its quotes and the case of each part.
    EXPECT_EQ(types, (std::vector<std::string>{"VARCHAR(20)", "DECIMAL(10,2)", "DOUBLE PRECISION", "INT",
                                               "\"My\".type"}));
    EXPECT_EQ(to_sql(c.with_options.at(0)), "cold_strategy = 'sharding'");
    // A negative option value prints with its sign.
    EXPECT_EQ(to_sql(c.with_options.at(1)), "hot_ttl = -1");

    ast::Statement index = parse_one("CREATE INDEX i ON s.t (lower(a), b.c)");
    const auto& i = std::get<ast::CreateIndex>(index.node);
    EXPECT_EQ(to_sql(i.columns.at(0).expr), "LOWER(a)");
    EXPECT_EQ(to_sql(i.columns.at(1).expr), "b.c");
}

TEST(PrinterTest, TreesAreIndependentValues) {
    ast::Statement original = parse_one("SELECT a + 1 FROM t WHERE b IN (1, 2)");
    // Copying a statement copies the whole tree. After the pop_back below, the copy differs from
    // the original and the original is unchanged.
    ast::Statement copy = original;
    ASSERT_TRUE(copy == original);
    // The WHERE expression is reached through the Select and dereferenced for changing in place.
    auto& where = *std::get<ast::Select>(std::get<ast::Query>(copy.node).body.node).selection;
    std::get<ast::InList>(where.node).list.pop_back();
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(to_sql(original), "SELECT a + 1 FROM t WHERE b IN (1, 2)");
    EXPECT_EQ(to_sql(copy), "SELECT a + 1 FROM t WHERE b IN (1)");
}

}  // namespace
}  // namespace vyk::sql
