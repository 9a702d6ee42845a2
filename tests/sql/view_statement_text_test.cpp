/*
 * Checks how read_view_statement reads view statements out of raw SQL text. describe flattens its
 * three outcomes into one string. An empty result means the text is not a view statement. An error
 * shows its message and the text it refers to. A read statement is printed by kind with its parts
 * in brackets, so each case is a single string comparison.
 */
#include <gtest/gtest.h>

#include "common/overloaded.hpp"
#include "engine/sql/view_statement_text.hpp"

namespace vyk::sql {
namespace {

// A readable form of what a text was read as.
std::string describe(std::string_view text) {
    // The outer result says whether the text is a view statement at all; the inner one says
    // whether it was read or refused.
    auto read = read_view_statement(text);
    if (!read) return "not a view statement";
    if (!*read) {
        // Only a SqlParse error shows its message and text; any other error kind prints as "other
        // error", which no case expects.
        const auto* parse = read->error().as<err::SqlParse>();
        return parse ? "error: " + parse->message + " | " + parse->sql : "other error";
    }
    // Overloaded gathers one lambda per statement kind, each building its own bracketed form; the
    // drop view lambda picks its prefix from if_exists.
    return std::visit(
        Overloaded{
            [](const CreateViewText& s) { return "create view [" + s.name + "] [" + s.definition + "]"; },
            [](const DropViewText& s) { return std::string(s.if_exists ? "drop view if exists [" : "drop view [") + s.name + "]"; },
            [](const CreateMaterializedViewText& s) {
                // refresh_every is optional: a missing REFRESH EVERY clause prints "-", and a read
                // value prints in full, up to 18446744073709551615 in the cases below.
                return "create materialized view [" + s.name + "] [" + s.sql + "] every " +
                       (s.refresh_every ? std::to_string(*s.refresh_every) : "-");
            },
            [](const DropMaterializedViewText& s) { return "drop materialized view [" + s.name + "]"; },
            [](const RefreshMaterializedViewText& s) { return "refresh [" + s.name + "]"; },
        },
        **read);
}

// The cases show what the reader accepts. A name can come straight after the keyword, as in VIEWX
// or EXISTSv, but a tab before AS is refused. REFRESH EVERY takes +60 and 18446744073709551615 but
// refuses -5, 1.5, a bare + and any larger value. Names keep their case and quotes, except that
// REFRESH prints MV as mv. A DROP VIEW with no name yields an empty name, not an error.
TEST(ViewStatementTextTest, ReadsTheStatementsAndTheirRefusals) {
    // A trailing ";" with white space or comments is trimmed after a name. Anything else after a
    // name is refused, quoting what followed, such as '; SELECT 1' after 'v'. A CREATE's
    // definition keeps a trailing comment but loses its closing ";".
    const struct {
        const char* text;
        const char* read;
    } cases[] = {
        {"create view v as select * from t", "create view [v] [select * from t]"},
        {"CREATE VIEW  Recent   AS  SELECT 1", "create view [Recent] [SELECT 1]"},
        {"CREATE VIEWX AS SELECT 1", "create view [X] [SELECT 1]"},
        {"CREATE VIEW v AS", "error: CREATE VIEW requires AS | CREATE VIEW v AS"},
        {"CREATE VIEW v\tAS SELECT 1", "error: CREATE VIEW requires AS | CREATE VIEW v\tAS SELECT 1"},
        {"DROP VIEW  V ", "drop view [V]"},
        {"drop view if exists v", "drop view if exists [v]"},
        {"DROP VIEW IF EXISTSv", "drop view if exists [v]"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 60 AS SELECT * FROM t",
         "create materialized view [m] [SELECT * FROM t] every 60"},
        {"create materialized view m refresh every +60 as select 1", "create materialized view [m] [select 1] every 60"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 18446744073709551615 AS SELECT 1",
         "create materialized view [m] [SELECT 1] every 18446744073709551615"},
        {"CREATE MATERIALIZED VIEW m AS SELECT 1", "create materialized view [m] [SELECT 1] every -"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY -5 AS SELECT 1",
         "error: REFRESH EVERY requires integer seconds, got '-5' | "
         "CREATE MATERIALIZED VIEW m REFRESH EVERY -5 AS SELECT 1"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 1.5 AS SELECT 1",
         "error: REFRESH EVERY requires integer seconds, got '1.5' | "
         "CREATE MATERIALIZED VIEW m REFRESH EVERY 1.5 AS SELECT 1"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 99999999999999999999 AS SELECT 1",
         "error: REFRESH EVERY requires integer seconds, got '99999999999999999999' | "
         "CREATE MATERIALIZED VIEW m REFRESH EVERY 99999999999999999999 AS SELECT 1"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY + AS SELECT 1",
         "error: REFRESH EVERY requires integer seconds, got '+' | "
         "CREATE MATERIALIZED VIEW m REFRESH EVERY + AS SELECT 1"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 5", "error: CREATE MATERIALIZED VIEW ... REFRESH EVERY <n> AS <sql> | "
                                                       "CREATE MATERIALIZED VIEW m REFRESH EVERY 5"},
        {"CREATE MATERIALIZED VIEW m SELECT 1", "error: CREATE MATERIALIZED VIEW requires AS | "
                                                "CREATE MATERIALIZED VIEW m SELECT 1"},
        {"DROP MATERIALIZED VIEW  Mv", "drop materialized view [Mv]"},
        {"refresh materialized view  MV", "refresh [mv]"},
        // A statement ends before the ";" and white space that close it.
        {"DROP VIEW v;", "drop view [v]"},
        {"DROP VIEW IF EXISTS v ; ;\n", "drop view if exists [v]"},
        {"DROP VIEW \"Odd v\";", "drop view [\"Odd v\"]"},
        {"DROP MATERIALIZED VIEW m;", "drop materialized view [m]"},
        {"REFRESH MATERIALIZED VIEW M ;", "refresh [m]"},
        {"CREATE VIEW v AS SELECT ';' FROM t;", "create view [v] [SELECT ';' FROM t]"},
        {"CREATE MATERIALIZED VIEW m REFRESH EVERY 5 AS SELECT 1;", "create materialized view [m] [SELECT 1] every 5"},
        {"CREATE VIEW v AS ;", "error: CREATE VIEW requires AS | CREATE VIEW v AS ;"},
        // A name is one name, which only ";", white space and comments may
        // follow; quoted parts may hold any of them.
        {"DROP VIEW IF EXISTS v; -- gone", "drop view if exists [v]"},
        {"DROP VIEW v--gone", "drop view [v]"},
        {"DROP MATERIALIZED VIEW m /* done /* nested */ */ ;", "drop materialized view [m]"},
        {"REFRESH MATERIALIZED VIEW M -- nightly\n;", "refresh [m]"},
        {"DROP VIEW \"a;--b c\" -- it's gone", "drop view [\"a;--b c\"]"},
        {"DROP VIEW `x y`;", "drop view [`x y`]"},
        {"DROP VIEW \"a\"\"b\"", "drop view [\"a\"\"b\"]"},
        {"DROP VIEW", "drop view []"},
        {"DROP VIEW IF EXISTS v; SELECT 1",
         "error: DROP VIEW takes one view name, but '; SELECT 1' follows 'v' | DROP VIEW IF EXISTS v; SELECT 1"},
        {"DROP VIEW a b", "error: DROP VIEW takes one view name, but 'b' follows 'a' | DROP VIEW a b"},
        {"REFRESH MATERIALIZED VIEW m /* open",
         "error: REFRESH MATERIALIZED VIEW takes one view name, but '/* open' follows 'm' | "
         "REFRESH MATERIALIZED VIEW m /* open"},
        {"DROP MATERIALIZED VIEW m; 'x'",
         "error: DROP MATERIALIZED VIEW takes one view name, but '; 'x'' follows 'm' | DROP MATERIALIZED VIEW m; 'x'"},
        // So does a CREATE's, so that a DROP can name every view; its
        // definition keeps a comment that closes it.
        {"CREATE VIEW v AS SELECT id FROM t -- all ids", "create view [v] [SELECT id FROM t -- all ids]"},
        {"CREATE VIEW v /* c */ AS SELECT 1", "create view [v] [SELECT 1]"},
        {"CREATE VIEW a b AS SELECT 1", "error: CREATE VIEW takes one view name, but 'b' follows 'a' | "
                                        "CREATE VIEW a b AS SELECT 1"},
        {"CREATE MATERIALIZED VIEW my view REFRESH EVERY 5 AS SELECT 1",
         "error: CREATE MATERIALIZED VIEW takes one view name, but 'view' follows 'my' | "
         "CREATE MATERIALIZED VIEW my view REFRESH EVERY 5 AS SELECT 1"},
        {"SELECT * FROM v", "not a view statement"},
        {"CREATE TABLE view (a INT)", "not a view statement"},
    };
    // Each text is compared on describe's single-string form, and the text is streamed so a
    // failing case names its input.
    for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace vyk::sql
