// Statements print back in the form the planner reads, and the printed text
// parses to the same tree.
#include <gtest/gtest.h>

#include "query/parser/parser.hpp"
#include "query/parser/printer.hpp"

namespace vyk::sql {
namespace {

// A case holds the text given to the parser and the exact text the printer must produce. The
// printer writes keywords and function names in upper case and keeps identifiers, quotes and
// literal spellings as written.
struct RoundTrip {
    const char* input;
    const char* printed;
};

// Parses the input, prints its one statement and compares the text. It then parses that text again
// and compares the trees with ==. The second parse catches a printed form that reads back as a
// different statement, which the text check alone would miss.
void expect_round_trip(const RoundTrip& c) {
    // Cases run in a loop, so the trace tags each failure with the input that caused it.
    SCOPED_TRACE(c.input);
    auto parsed = parse_sql(c.input);
    // ASSERT returns only from this helper, so a case that fails to parse stops here and the loop
    // in expect_round_trips goes on to the next case.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    // A multi-statement input would leave front() holding only part of the text, so each case must
    // be exactly one statement.
    ASSERT_EQ(parsed->size(), 1u);
    std::string printed = to_sql(parsed->front());
    // Checking the text before reparsing reports spelling differences that parse to the same tree,
    // such as c y printing as c AS y.
    EXPECT_EQ(printed, c.printed);
    auto reparsed = parse_sql(printed);
    ASSERT_TRUE(reparsed.has_value()) << reparsed.error().display();
    ASSERT_EQ(reparsed->size(), 1u);
    // Tree equality is the real round-trip check; the printed text is streamed so the failure
    // shows what was reparsed.
    EXPECT_TRUE(reparsed->front() == parsed->front()) << printed;
}

void expect_round_trips(std::initializer_list<RoundTrip> cases) {
    // Each case ends at its own first fatal failure, so every case in the list is still tried.
    for (const RoundTrip& c : cases) expect_round_trip(c);
}

// The printer normalises these forms. An alias without AS gains AS. INNER JOIN prints as JOIN, and
// OUTER is dropped. OFFSET ... ROWS written before LIMIT prints as LIMIT then OFFSET. Aggregate
// and function names go to upper case. Quoted identifiers keep their quote character and doubled
// quotes. Numbers keep their text, such as +1.50, 1e3 and .5. The form - -y keeps its space so the
// signs never print as --, which the tokenizer reads as a comment.
TEST(RoundTripTest, Queries) {
    expect_round_trips({
        RoundTrip{"select * from t", "SELECT * FROM t"},
        RoundTrip{"SELECT DISTINCT a, t.b AS x, c y FROM s.t AS z",
                  "SELECT DISTINCT a, t.b AS x, c AS y FROM s.t AS z"},
        RoundTrip{"SELECT \"Mixed Case\", `tick` FROM \"my\"\"table\"",
                  "SELECT \"Mixed Case\", `tick` FROM \"my\"\"table\""},
        RoundTrip{"SELECT a FROM t WHERE a > 1 AND (b = 'it''s' OR c IS NOT NULL)",
                  "SELECT a FROM t WHERE a > 1 AND (b = 'it''s' OR c IS NOT NULL)"},
        RoundTrip{"SELECT a, count(*), sum(DISTINCT b), lower(c) FROM t GROUP BY a HAVING count(*) > 1",
                  "SELECT a, COUNT(*), SUM(DISTINCT b), LOWER(c) FROM t GROUP BY a HAVING COUNT(*) > 1"},
        RoundTrip{"SELECT a FROM t GROUP BY ALL", "SELECT a FROM t GROUP BY ALL"},
        RoundTrip{"SELECT a FROM t ORDER BY a DESC NULLS LAST, b ASC, c NULLS FIRST LIMIT 10 OFFSET 5",
                  "SELECT a FROM t ORDER BY a DESC NULLS LAST, b ASC, c NULLS FIRST LIMIT 10 OFFSET 5"},
        RoundTrip{"SELECT a FROM t OFFSET 5 ROWS LIMIT 2", "SELECT a FROM t LIMIT 2 OFFSET 5"},
        RoundTrip{"SELECT * FROM a INNER JOIN b ON a.id = b.id LEFT OUTER JOIN c ON b.x = c.x "
                  "RIGHT JOIN d ON c.y = d.y CROSS JOIN e",
                  "SELECT * FROM a JOIN b ON a.id = b.id LEFT JOIN c ON b.x = c.x "
                  "RIGHT JOIN d ON c.y = d.y CROSS JOIN e"},
        RoundTrip{"SELECT * FROM a FULL OUTER JOIN b USING (id) NATURAL JOIN c LEFT SEMI JOIN d ON d.k = a.k",
                  "SELECT * FROM a FULL JOIN b USING (id) NATURAL JOIN c LEFT SEMI JOIN d ON d.k = a.k"},
        RoundTrip{"SELECT * FROM a JOIN b, (SELECT 1) AS s, (c JOIN d ON c.i = d.i) n",
                  "SELECT * FROM a JOIN b, (SELECT 1) AS s, (c JOIN d ON c.i = d.i) AS n"},
        RoundTrip{"SELECT 1 UNION ALL SELECT 2 EXCEPT (SELECT 3) INTERSECT SELECT 4",
                  "SELECT 1 UNION ALL SELECT 2 EXCEPT (SELECT 3) INTERSECT SELECT 4"},
        RoundTrip{"WITH r AS (SELECT a FROM t) SELECT * FROM r", "WITH r AS (SELECT a FROM t) SELECT * FROM r"},
        RoundTrip{"VALUES (1, 'a'), (2, NULL)", "VALUES (1, 'a'), (2, NULL)"},
        RoundTrip{"(SELECT a FROM t) ORDER BY a", "(SELECT a FROM t) ORDER BY a"},
        RoundTrip{"SELECT t.*, -x, - -y, NOT z, +1.50, 1e3, .5 FROM t",
                  "SELECT t.*, -x, - -y, NOT z, +1.50, 1e3, .5 FROM t"}});
}

// Here != prints as <>, and type arguments lose their space, as in DECIMAL(10,2). A
// schema-qualified call s.f prints as S.F, while "Quoted" keeps its case. N'', X'' and
// dollar-quoted literals keep their prefix, hex digit case and tag, and identifiers with non-ASCII
// letters come back unchanged.
TEST(RoundTripTest, Expressions) {
    expect_round_trips({
        RoundTrip{"SELECT a IN (1, 2), b NOT IN (SELECT c FROM u), d NOT BETWEEN 1 AND 2 FROM t",
                  "SELECT a IN (1, 2), b NOT IN (SELECT c FROM u), d NOT BETWEEN 1 AND 2 FROM t"},
        RoundTrip{"SELECT a like 'x%' escape '!', b NOT ILIKE 'y' FROM t",
                  "SELECT a LIKE 'x%' ESCAPE '!', b NOT ILIKE 'y' FROM t"},
        RoundTrip{"SELECT case when a then 1 when b then 2 else 3 end, CASE x WHEN 1 THEN 'one' END FROM t",
                  "SELECT CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END, CASE x WHEN 1 THEN 'one' END FROM t"},
        RoundTrip{"SELECT cast(a as decimal(10, 2)), b::double precision, CAST(c AS varchar(20)) FROM t",
                  "SELECT CAST(a AS DECIMAL(10,2)), b::DOUBLE PRECISION, CAST(c AS VARCHAR(20)) FROM t"},
        RoundTrip{"SELECT a FROM t WHERE NOT EXISTS (SELECT 1 FROM u) AND a = (SELECT max(b) FROM u)",
                  "SELECT a FROM t WHERE NOT EXISTS (SELECT 1 FROM u) AND a = (SELECT MAX(b) FROM u)"},
        RoundTrip{"SELECT a || 'x', a <=> b, a XOR b, a | b & c ^ d << 1 >> 2, a % b, a != b, a <> b FROM t",
                  "SELECT a || 'x', a <=> b, a XOR b, a | b & c ^ d << 1 >> 2, a % b, a <> b, a <> b FROM t"},
        RoundTrip{"SELECT $1, ?, N'nat', X'0aFF', $$body 'q'$$, $fn$x$fn$, TRUE, false FROM t",
                  "SELECT $1, ?, N'nat', X'0aFF', $$body 'q'$$, $fn$x$fn$, TRUE, FALSE FROM t"},
        RoundTrip{"SELECT current_date, CURRENT_TIME(), s.f(x => 1, t.*), \"Quoted\"(y), left(s, 2) FROM t",
                  "SELECT CURRENT_DATE, CURRENT_TIME(), S.F(x => 1, t.*), \"Quoted\"(y), LEFT(s, 2) FROM t"},
        RoundTrip{"SELECT count(SELECT 1), (a, b) FROM t", "SELECT COUNT(SELECT 1), (a, b) FROM t"},
        RoundTrip{"SELECT nãme, _x1, 名前 FROM tãble", "SELECT nãme, _x1, 名前 FROM tãble"}});
}

// These statements print differently from their input. ADD c becomes ADD COLUMN c, and ALTER b
// TYPE becomes ALTER COLUMN b SET DATA TYPE. REFERENCES u (id) loses its space, and a bare CREATE
// TABLE t gains an empty column list. FOR STATEMENT gains EACH. A function's clauses print as
// RETURNS, LANGUAGE, AS whatever their input order. WITH options keep their quoting, bare words
// such as none, and the sign of -1.
TEST(RoundTripTest, Statements) {
    expect_round_trips({
        RoundTrip{"insert into t (a, \"B\") values (1, 'x'), (2, 'y')",
                  "INSERT INTO t (a, \"B\") VALUES (1, 'x'), (2, 'y')"},
        RoundTrip{"INSERT INTO t SELECT * FROM u", "INSERT INTO t SELECT * FROM u"},
        RoundTrip{"INSERT INTO t (SELECT * FROM u)", "INSERT INTO t (SELECT * FROM u)"},
        RoundTrip{"INSERT INTO t DEFAULT VALUES", "INSERT INTO t DEFAULT VALUES"},
        RoundTrip{"UPDATE t AS x SET a = 1, (b, c) = (2, 3) FROM u WHERE x.id = u.id",
                  "UPDATE t AS x SET a = 1, (b, c) = (2, 3) FROM u WHERE x.id = u.id"},
        RoundTrip{"delete from t where a = 1", "DELETE FROM t WHERE a = 1"},
        RoundTrip{"CREATE TABLE t (id INT NOT NULL, name varchar(20))",
                  "CREATE TABLE t (id INT NOT NULL, name VARCHAR(20))"},
        RoundTrip{"CREATE TABLE IF NOT EXISTS s.t (a integer PRIMARY KEY, b double precision DEFAULT 0 NULL, "
                  "c text UNIQUE REFERENCES u (id) CHECK (c <> ''), d my_type, e timestamp with time zone, "
                  "CONSTRAINT pk PRIMARY KEY (a, b), FOREIGN KEY (c) REFERENCES u (id))",
                  "CREATE TABLE IF NOT EXISTS s.t (a INTEGER PRIMARY KEY, b DOUBLE PRECISION DEFAULT 0 NULL, "
                  "c TEXT UNIQUE REFERENCES u(id) CHECK (c <> ''), d my_type, e TIMESTAMP WITH TIME ZONE, "
                  "CONSTRAINT pk PRIMARY KEY (a, b), FOREIGN KEY (c) REFERENCES u(id))"},
        RoundTrip{"CREATE TABLE t (a INT) WITH (hot_ttl_days = 7, \"cold_strategy\" = 'sharding', warm_ttl = none, "
                  "x = -1)",
                  "CREATE TABLE t (a INT) WITH (hot_ttl_days = 7, \"cold_strategy\" = 'sharding', "
                  "warm_ttl = none, x = -1)"},
        RoundTrip{"CREATE OR REPLACE TEMPORARY TABLE t AS SELECT 1", "CREATE OR REPLACE TEMPORARY TABLE t AS SELECT 1"},
        RoundTrip{"CREATE TABLE t", "CREATE TABLE t ()"},
        RoundTrip{"CREATE TABLE t LIKE u", "CREATE TABLE t LIKE u"},
        RoundTrip{"create unique index concurrently if not exists idx on t using btree (a desc, lower(b)) "
                  "where a > 0",
                  "CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS idx ON t USING btree (a DESC, LOWER(b)) "
                  "WHERE a > 0"},
        RoundTrip{"CREATE INDEX ON t (a)", "CREATE INDEX ON t (a)"},
        RoundTrip{"CREATE INDEX i ON t ()", "CREATE INDEX i ON t ()"},
        RoundTrip{"ALTER TABLE t ADD c INT, DROP COLUMN d, RENAME COLUMN e TO f",
                  "ALTER TABLE t ADD COLUMN c INT, DROP COLUMN d, RENAME COLUMN e TO f"},
        RoundTrip{"ALTER TABLE IF EXISTS t RENAME TO u", "ALTER TABLE IF EXISTS t RENAME TO u"},
        RoundTrip{"ALTER TABLE t ADD CONSTRAINT u UNIQUE (a), DROP CONSTRAINT IF EXISTS v CASCADE, "
                  "ALTER COLUMN a SET NOT NULL, ALTER b TYPE bigint, ALTER c SET DEFAULT 1, ALTER d DROP DEFAULT",
                  "ALTER TABLE t ADD CONSTRAINT u UNIQUE (a), DROP CONSTRAINT IF EXISTS v CASCADE, "
                  "ALTER COLUMN a SET NOT NULL, ALTER COLUMN b SET DATA TYPE BIGINT, ALTER COLUMN c SET DEFAULT 1, "
                  "ALTER COLUMN d DROP DEFAULT"},
        RoundTrip{"ALTER TABLE t", "ALTER TABLE t"},
        RoundTrip{"drop table if exists a, b cascade", "DROP TABLE IF EXISTS a, b CASCADE"},
        RoundTrip{"DROP INDEX s.idx", "DROP INDEX s.idx"},
        RoundTrip{"DROP SCHEMA s RESTRICT", "DROP SCHEMA s RESTRICT"},
        RoundTrip{"CREATE FUNCTION add_one (x INT) RETURNS INT LANGUAGE SQL AS 'SELECT 1'",
                  "CREATE FUNCTION add_one(x INT) RETURNS INT LANGUAGE SQL AS 'SELECT 1'"},
        RoundTrip{"CREATE OR REPLACE FUNCTION f() AS $$SELECT 1$$ LANGUAGE plpgsql RETURNS void",
                  "CREATE OR REPLACE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$SELECT 1$$"},
        RoundTrip{"create trigger trg after update on orders for each row execute function audit()",
                  "CREATE TRIGGER trg AFTER UPDATE ON orders FOR EACH ROW EXECUTE FUNCTION audit()"},
        RoundTrip{"CREATE TRIGGER t2 BEFORE INSERT OR UPDATE OF a, b ON s.o FOR STATEMENT WHEN (1 = 1) "
                  "EXECUTE PROCEDURE p('x')",
                  "CREATE TRIGGER t2 BEFORE INSERT OR UPDATE OF a, b ON s.o FOR EACH STATEMENT WHEN (1 = 1) "
                  "EXECUTE PROCEDURE p('x')"},
        RoundTrip{"create schema if not exists s", "CREATE SCHEMA IF NOT EXISTS s"},
        RoundTrip{"show tables", "SHOW TABLES"}});
}

}  // namespace
}  // namespace vyk::sql
