// Generated queries run on the engine and on SQLite, whose whole answers
// must agree.
//
// The suite runs a fixed seed. To run others by hand, set the seed and the
// number of queries in the environment:
//   VYK_DIFFERENTIAL_SEED=123 VYK_DIFFERENTIAL_QUERIES=5000 build/release/test_sql --gtest_filter='SqlDifferential.*'
//
// The generator writes only what both engines answer alike. The engine's
// deliberate differences, and how the generator keeps clear of them:
// - NULL order: the engine sorts NULLs first whatever the direction unless
//   NULLS LAST is written (SQLite puts them last in DESC). Every ORDER BY key
//   says NULLS FIRST or NULLS LAST.
// - The first column is the table's key: an INSERT of a present key replaces
//   the row. The first column of each table holds distinct values, and no
//   UPDATE writes it.
// - Integer arithmetic takes operands of one type, with no implicit cast
//   (INT columns are Int64, small integer literals Int32), checks overflow
//   and fails on division by zero (SQLite widens to REAL and answers NULL
//   for x / 0). Arithmetic joins two columns, values stay small, and the
//   divisor is the key, never zero.
// - SUM, MIN and MAX answer Float64, and AVG of integers too; SQLite keeps
//   integers. Numbers are compared by value: an integral value prints as an
//   integer on both sides.
// - INSERT and UPDATE take literals only, and a minus sign is an operator,
//   so the stored numbers are not negative; negative values come from the
//   queries' arithmetic (a - b).
// - Booleans are a type of their own (SQLite answers 0 and 1), so they
//   appear in WHERE and ON only.
// - A row order is fixed only by ORDER BY: answers without one are compared
//   as sorted multisets, and LIMIT and OFFSET come only after an ORDER BY
//   that tells every row apart (every output column, or the table's key),
//   so that ties cannot choose different rows.
// - Aliases are found by their exact text first, then in any letter case; of
//   two aliases that differ only in letter case, a third spelling is
//   refused (SQLite takes the first). The generator's aliases differ by
//   more than case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sql/interface/sql_fixture.hpp"
#include "sql/interface/sqlite_reference.hpp"

namespace vyk::testing {
namespace {

constexpr uint64_t kSuiteSeed = 20261215;
constexpr int kSuiteQueries = 400;

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// A number in one printed form whatever its type: an integral value as an
// integer, another to 12 significant digits.
std::string canonical_number(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", v);
    return text;
}

bool is_number_text(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Rows with numbers in the canonical form. Texts of the
// generated tables never look like numbers, so a cell that reads as one is
// one.
Rows canonical(Rows rows) {
    for (auto& row : rows)
        for (auto& cell : row)
            if (is_number_text(cell)) cell = canonical_number(std::strtod(cell.c_str(), nullptr));
    return rows;
}

// Two tables: t (id INT key, a INT, b INT, s TEXT, f DOUBLE) and
// u (id INT key, a INT, w TEXT), with NULLs, duplicates and empty strings
// outside the keys; and m, the rows of t that a predicate keeps, which the
// engine holds as a materialized view and SQLite as a table made from the
// same query. Queries over t are also asked of m.
class Generator {
public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    std::vector<std::string> schema() const {
        return {"CREATE TABLE t (id INT, a INT, b INT, s TEXT, f DOUBLE)", "CREATE TABLE u (id INT, a INT, w TEXT)"};
    }

    // The query that makes m: the engine stores its answer at each
    // refresh, SQLite makes the table m from it.
    std::string view_query() { return "SELECT id, a, b, s, f FROM t WHERE " + predicate("t", false); }

    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int id = 1; id <= 12; ++id) {
            out.push_back("INSERT INTO t VALUES (" + std::to_string(id) + ", " + small_int() + ", " + small_int() + ", " +
                          text() + ", " + real() + ")");
        }
        for (int id = 1; id <= 8; ++id) {
            out.push_back("INSERT INTO u VALUES (" + std::to_string(id * 2 - 1) + ", " + small_int() + ", " + text() +
                          ")");
        }
        return out;
    }

    // A statement that changes t (UPDATE or DELETE), to be followed by a
    // query.
    std::string change() {
        std::string where = " WHERE " + predicate("t", false);
        if (chance(3)) return "DELETE FROM t" + where;
        const int column = pick(3);
        const std::string value = column == 0 ? small_int() : column == 1 ? text() : real();
        return std::string("UPDATE t SET ") + (column == 0 ? "b" : column == 1 ? "s" : "f") + " = " + value + where;
    }

    std::string query() {
        const std::string table = chance(3) ? "m" : "t";
        switch (pick(4)) {
            case 0: return filter_query(table);
            case 1: return join_query(table);
            case 2: return group_query(table);
            default: return ordered_query(table);
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int one_in) { return pick(one_in) == 0; }

    std::string small_int() {
        if (chance(6)) return "NULL";
        static const char* values[] = {"0", "1", "2", "3", "5", "7", "10", "20", "3", "5"};
        return values[pick(10)];
    }
    std::string text() {
        if (chance(6)) return "NULL";
        static const char* values[] = {"''", "'a'", "'b'", "'ab'", "'B'", "'a'", "'zz'", "' '"};
        return values[pick(8)];
    }
    std::string real() {
        if (chance(6)) return "NULL";
        static const char* values[] = {"0.0", "1.5", "2.25", "3.5", "10.0", "1.5", "0.25"};
        return values[pick(7)];
    }
    std::string int_literal() {
        static const char* values[] = {"0", "1", "2", "3", "5", "10"};
        return values[pick(6)];
    }

    // An integer expression over the columns of `table` (m has those of
    // t): a column, or two columns joined by an operator, dividing only by
    // the key, which is never zero. (A literal is Int32 and the columns
    // Int64, which the engine's arithmetic does not mix.)
    std::string int_expr(const std::string& table, bool qualify) {
        const std::string prefix = qualify ? table + "." : "";
        const std::string column = prefix + (table == "u" ? "a" : (chance(2) ? "a" : "b"));
        const std::string other = prefix + (table == "u" || chance(2) ? "id" : (chance(2) ? "a" : "b"));
        switch (pick(6)) {
            case 0: return column + " + " + other;
            case 1: return column + " - " + other;
            case 2: return column + " * " + other;
            case 3: return column + " / " + prefix + "id";
            case 4: return column + " % " + prefix + "id";
            default: return column;
        }
    }

    std::string comparison() {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        return ops[pick(6)];
    }

    std::string atom(const std::string& table, bool qualify) {
        const std::string prefix = qualify ? table + "." : "";
        switch (pick(table == "u" ? 4 : 6)) {
            case 0: return int_expr(table, qualify) + " " + comparison() + " " + int_literal();
            case 1: return int_expr(table, qualify) + " " + comparison() + " " + int_expr(table, qualify);
            case 2: return prefix + (table == "u" ? "w" : "s") + " " + comparison() + " " + text_literal();
            case 3: return prefix + (table == "u" ? "a" : "b") + (chance(2) ? " IS NULL" : " IS NOT NULL");
            case 4: return prefix + "f " + comparison() + " " + real_literal();
            default: return prefix + "f * 2.0 " + comparison() + " " + prefix + "f + 1.5";
        }
    }
    std::string text_literal() {
        static const char* values[] = {"''", "'a'", "'ab'", "'b'", "'B'"};
        return values[pick(5)];
    }
    std::string real_literal() {
        static const char* values[] = {"0.0", "1.5", "0.5", "2.25"};
        return values[pick(4)];
    }

    std::string predicate(const std::string& table, bool qualify) {
        std::string out = atom(table, qualify);
        for (int n = pick(3); n > 0; --n) {
            out = (chance(3) ? "(" + out + ")" : out) + (chance(2) ? " AND " : " OR ") + atom(table, qualify);
        }
        return out;
    }

    std::string direction() { return std::string(chance(2) ? " ASC" : " DESC") + (chance(2) ? " NULLS FIRST" : " NULLS LAST"); }

    // An alias as ORDER BY may write it: in its own letter case or in
    // capitals.
    std::string recased(const std::string& alias) {
        if (chance(2)) return alias;
        std::string out = alias;
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }

    std::string order_suffix(int columns) {
        std::string out = " ORDER BY ";
        for (int c = 1; c <= columns; ++c) {
            if (c > 1) out += ", ";
            out += recased("c" + std::to_string(c)) + direction();
        }
        return out;
    }

    std::string limit_suffix() {
        std::string out = " LIMIT " + std::to_string(pick(6) + 1);
        if (chance(2)) out += " OFFSET " + std::to_string(pick(4));
        return out;
    }

    std::string filter_query(const std::string& table) {
        return "SELECT id, " + int_expr(table, false) + " AS c2, s, f FROM " + table + " WHERE " +
               predicate(table, false);
    }

    std::string join_query(const std::string& table) {
        static const char* kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN"};
        const std::string& t = table;
        // A key of one column, or of two with NULLs in either, written in
        // either order.
        static const char* const keys[] = {".id = u.id", ".a = u.a", ".a = u.a AND u.id = "};
        const int key = pick(3);
        const std::string on = t + keys[key] + (key == 2 ? t + ".b" : "");
        const bool ordered = chance(2);
        std::string out = "SELECT " + t + ".id, " + t + ".a, u.id, u.w";
        // A computed output, which ORDER BY may name by its alias.
        if (ordered) out += ", " + t + ".b - u.a AS d5";
        out += " FROM " + t + " " + kinds[pick(3)] + " u ON ";
        out += on;
        if (chance(2)) out += " WHERE " + (chance(2) ? predicate(t, true) : predicate("u", true));
        if (ordered) {
            // First by the computed output or by a qualified column,
            // selected or not, whose bare name the other table may share;
            // then by the outputs of both tables' keys and the rest, so
            // that ties cannot order rows differently.
            const std::string first[] = {"u.a", t + ".a", t + ".b", "u.w", "u.id", recased("d5")};
            out += " ORDER BY " + first[pick(6)] + direction();
            for (const std::string& column : {t + ".id", t + ".a", std::string("u.id"), std::string("u.w")}) {
                out += ", " + column + direction();
            }
            if (chance(2)) out += limit_suffix();
        }
        return out;
    }

    std::string group_query(const std::string& table) {
        static const char* keys[] = {"a", "s", "b"};
        static const char* aggregates[] = {"COUNT(*)", "COUNT(b)", "SUM(b)", "MIN(a)", "MAX(f)", "AVG(f)", "SUM(f)"};
        const std::string key = keys[pick(3)];
        std::string out = "SELECT " + key;
        for (int n = pick(3) + 1; n > 0; --n) {
            out += std::string(", ") + aggregates[pick(7)];
            // An alias may repeat the grouping column's name.
            if (chance(4)) out += " AS " + key;
        }
        out += " FROM " + table;
        if (chance(2)) out += " WHERE " + predicate(table, false);
        return out + " GROUP BY " + key;
    }

    std::string ordered_query(const std::string& table) {
        switch (pick(4)) {
            case 0: return renamed_ordered_query(table);
            case 1: return unselected_ordered_query(table);
            case 2: return ordered_group_query(table);
            default: break;
        }
        std::string out = "SELECT id AS c1, " + int_expr(table, false) + " AS c2, s AS c3 FROM " + table;
        if (chance(2)) out += " WHERE " + predicate(table, false);
        out += order_suffix(3);
        if (chance(2)) out += limit_suffix();
        return out;
    }

    // An output named like another column of the table, ordered by that
    // column qualified, which names the column and never the output; the
    // key, selected as c1, breaks the ties.
    std::string renamed_ordered_query(const std::string& table) {
        const bool a_is_b = chance(2);
        std::string out = "SELECT id AS c1, " + std::string(a_is_b ? "b AS a" : "a AS b") + ", s FROM " + table;
        if (chance(2)) out += " WHERE " + predicate(table, false);
        out += " ORDER BY " + table + (a_is_b ? ".a" : ".b") + direction() + ", c1" + direction();
        if (chance(2)) out += limit_suffix();
        return out;
    }

    // Ordered by a computed output and by a column that is not selected,
    // bare or qualified; the key, selected as c1, breaks the ties.
    std::string unselected_ordered_query(const std::string& table) {
        std::string out = "SELECT id AS c1, " + int_expr(table, false) + " AS c2 FROM " + table;
        if (chance(2)) out += " WHERE " + predicate(table, false);
        static const char* unselected[] = {"a", "b", "f", "s"};
        const std::string column = (chance(2) ? table + "." : "") + unselected[pick(4)];
        out += chance(2) ? " ORDER BY " + recased("c2") + direction() + ", " + column + direction()
                         : " ORDER BY " + column + direction() + ", " + recased("c2") + direction();
        out += ", " + recased("c1") + direction();
        if (chance(2)) out += limit_suffix();
        return out;
    }

    // Groups of two columns, one of them not selected, ordered by the
    // count's alias and by both grouping columns, which tell every group
    // apart.
    std::string ordered_group_query(const std::string& table) {
        static const char* keys[] = {"a", "s", "b"};
        const int k = pick(3);
        const std::string key = keys[k];
        const std::string other = keys[(k + 1 + pick(2)) % 3];
        std::string out = "SELECT " + key + " AS g, COUNT(*) AS n FROM " + table;
        if (chance(2)) out += " WHERE " + predicate(table, false);
        out += " GROUP BY " + key + ", " + other;
        out += " ORDER BY " + recased("n") + direction() + ", " + table + "." + other + direction() + ", " +
               recased("g") + direction();
        if (chance(2)) out += limit_suffix();
        return out;
    }

    std::mt19937_64 random_;
};

bool ordered(const std::string& query) { return query.find("ORDER BY") != std::string::npos; }

Rows sorted_unless_ordered(const std::string& query, Rows rows) {
    if (!ordered(query)) std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(SqlDifferential, AgreesWithSqlite) {
    const uint64_t seed = env_number("VYK_DIFFERENTIAL_SEED", kSuiteSeed);
    const uint64_t queries = env_number("VYK_DIFFERENTIAL_QUERIES", kSuiteQueries);
    Generator generator(seed);
    SqlDb vyk;
    SqliteReference sqlite;
    std::vector<std::string> setup = generator.schema();
    for (std::string& row : generator.rows()) setup.push_back(std::move(row));
    for (const std::string& statement : setup) {
        vyk.run(statement);
        ASSERT_TRUE(std::holds_alternative<Rows>(sqlite.run(statement))) << statement;
    }
    const std::string view_query = generator.view_query();
    vyk.run("CREATE MATERIALIZED VIEW m AS " + view_query);
    // m as both engines make it again from t.
    auto refresh = [&] {
        vyk.run("REFRESH MATERIALIZED VIEW m");
        sqlite.run("DROP TABLE IF EXISTS m");
        ASSERT_TRUE(std::holds_alternative<Rows>(sqlite.run("CREATE TABLE m AS " + view_query))) << view_query;
    };
    refresh();
    for (uint64_t i = 0; i < queries; ++i) {
        // Now and then t changes first; later queries see the change, and
        // those over m see it once m is refreshed, every other time.
        if (i % 25 == 24) {
            const std::string change = generator.change();
            auto ours = sql::execute_sql(*vyk.db, change);
            ASSERT_TRUE(ours) << "seed " << seed << ": " << change << ": " << ours.error().display();
            ASSERT_TRUE(std::holds_alternative<Rows>(sqlite.run(change))) << change;
            if (i % 50 == 49) refresh();
        }
        const std::string query = generator.query();
        auto ours = sql::execute_sql(*vyk.db, query);
        ASSERT_TRUE(ours) << "seed " << seed << ": " << query << ": " << ours.error().display();
        auto theirs = sqlite.run(query);
        ASSERT_TRUE(std::holds_alternative<Rows>(theirs)) << query << ": " << std::get<std::string>(theirs);
        EXPECT_EQ(sorted_unless_ordered(query, canonical(rows_of(*ours))),
                  sorted_unless_ordered(query, canonical(std::get<Rows>(theirs))))
            << "seed " << seed << ", query " << i << ": " << query;
    }
}

}  // namespace
}  // namespace vyk::testing
