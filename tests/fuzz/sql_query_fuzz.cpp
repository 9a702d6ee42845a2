// Plans and executes SELECTs over a small fixed table, a second one to
// join, views over the first and a materialized view of it, so that the executor's arithmetic, comparisons, joins, grouping and
// sorting run on what the input asks for. The first byte chooses the form:
// even, the rest of the input is SQL text; odd, the bytes pick the pieces
// of a SELECT from a small grammar, so that most inputs reach execution.
// A text that is not one or more plain queries is skipped, so the tables
// never change. Every query runs twice, on a database with the optimizer
// rules and on one without: what succeeds without the rules must succeed
// with them, with the same rows (under LIMIT or OFFSET, the same number of
// rows when both succeed). The rules may spare a failure: a limit moved below a projection,
// or a filter moved below an aggregate's computed arguments, leaves fewer
// rows to evaluate.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "columnar/kernels/display.hpp"
#include "engine/constructors.hpp"
#include "engine/database.hpp"
#include "engine/sql/execute_sql.hpp"
#include "query/parser/parser.hpp"

namespace {

constexpr const char* kSetup[] = {
    "CREATE TABLE t (id INT, a INT, b INT, s TEXT, f DOUBLE)",
    ("INSERT INTO t VALUES (1, 0, 5, 'a', 0.0), (2, 7, NULL, '', 1.5), (3, NULL, 9000000000, 'b', NULL), "
     "(4, 2147483647, 1, 'a', 2.5), (5, 3, 3, NULL, 0.0), (6, 3, 0, 'zz', 3.0)"),
    "CREATE TABLE u (id INT, a INT, w TEXT)",
    "INSERT INTO u VALUES (1, 3, 'x'), (2, NULL, 'y'), (4, 0, NULL), (7, 7, 'x')",
    "CREATE VIEW v AS SELECT id, a, s FROM t WHERE a <> 0",
    "CREATE VIEW g AS SELECT s, COUNT(*) AS n, SUM(a) AS total FROM t GROUP BY s",
    "CREATE MATERIALIZED VIEW mv AS SELECT id, a, b, s, f FROM t WHERE id > 1",
    "REFRESH MATERIALIZED VIEW mv",
};

struct Databases {
    std::shared_ptr<vyk::Database> with_rules;
    std::shared_ptr<vyk::Database> without_rules;

    Databases() {
        with_rules = open();
        without_rules = open();
        without_rules->optimizer_rules.clear();
    }

    static std::shared_ptr<vyk::Database> open() {
        auto db = vyk::open_in_memory();
        if (!db) std::abort();
        for (const char* statement : kSetup)
            if (!vyk::sql::execute_sql(**db, statement)) std::abort();
        return *std::move(db);
    }
};

// Picks pieces of a query from the input's bytes; zeros once they run out.
class Pieces {
public:
    Pieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t pick(size_t n) { return at_ < size_ ? data_[at_++] % n : 0; }

    template <size_t N>
    const char* one_of(const char* const (&options)[N]) {
        return options[pick(N)];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const char* const kColumns[] = {"id", "a", "b", "f", "s", "t.a", "t.id"};
const char* const kLiterals[] = {"0", "1", "3", "2147483647", "9000000000", "1.5", "0.0", "'a'", "''", "NULL", "TRUE"};
const char* const kArithmetic[] = {" + ", " - ", " * ", " / ", " % "};
const char* const kComparisons[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
const char* const kFunctions[] = {"ABS", "LENGTH", "UPPER", "ROUND", "SQRT", "CONCAT", "TRIM", "LOWER"};
const char* const kAggregates[] = {"COUNT", "SUM", "MIN", "MAX", "AVG"};
const char* const kSources[] = {"t", "v", "g", "t JOIN u ON t.id = u.id", "t LEFT JOIN u ON t.a = u.a",
                                "t RIGHT JOIN u ON t.id = u.id", "t JOIN t AS t2 ON t.id = t2.id",
                                "mv", "mv LEFT JOIN u ON mv.id = u.id", "t JOIN mv ON t.id = mv.id"};

std::string expr(Pieces& p, int depth) {
    if (depth > 3) return p.pick(2) ? p.one_of(kColumns) : p.one_of(kLiterals);
    switch (p.pick(7)) {
        case 0: return p.one_of(kLiterals);
        case 1: return expr(p, depth + 1) + p.one_of(kArithmetic) + expr(p, depth + 1);
        case 2: return expr(p, depth + 1) + p.one_of(kComparisons) + expr(p, depth + 1);
        case 3: return "(" + expr(p, depth + 1) + (p.pick(2) ? " AND " : " OR ") + expr(p, depth + 1) + ")";
        case 4: return std::string(p.one_of(kFunctions)) + "(" + expr(p, depth + 1) + ")";
        case 5: return expr(p, depth + 1) + (p.pick(2) ? " IS NULL" : " IS NOT NULL");
        default: return p.one_of(kColumns);
    }
}

std::string grammar_query(Pieces& p) {
    std::string select = "SELECT ";
    const bool grouped = p.pick(3) == 0;
    if (grouped) {
        select += std::string(p.one_of(kColumns)) + " AS k, " + p.one_of(kAggregates) + "(" + expr(p, 2) + ") AS m";
    } else {
        for (size_t n = p.pick(3) + 1; n > 0; --n) select += expr(p, 0) + " AS c" + std::to_string(n) + (n > 1 ? ", " : "");
    }
    select += " FROM " + std::string(p.one_of(kSources));
    if (p.pick(2)) select += " WHERE " + expr(p, 0);
    if (grouped) select += " GROUP BY k";
    if (p.pick(2)) {
        select += grouped ? " ORDER BY m" : " ORDER BY c1";
        select += p.pick(2) ? " DESC" : "";
        select += p.pick(2) ? " NULLS LAST" : "";
    }
    if (p.pick(3) == 0) select += " LIMIT " + std::to_string(p.pick(5)) + " OFFSET " + std::to_string(p.pick(3));
    return select;
}

bool only_queries(std::string_view sql) {
    auto parsed = vyk::sql::parse_sql(sql);
    if (!parsed || parsed->empty()) return false;
    return std::all_of(parsed->begin(), parsed->end(), [](const vyk::sql::ast::Statement& statement) {
        return std::holds_alternative<vyk::sql::ast::Query>(statement.node);
    });
}

// The answer's rows as sorted display texts, or nothing for a failure.
std::variant<std::monostate, std::vector<std::string>> answer(vyk::Database& db, std::string_view sql) {
    auto batches = vyk::sql::execute_sql(db, sql);
    if (!batches) return std::monostate{};
    std::vector<std::string> rows;
    for (const auto& batch : *batches) {
        for (size_t r = 0; r < batch->num_rows(); ++r) {
            std::string row;
            for (const auto& column : batch->columns())
                row += (column->is_null(r) ? "NULL" : vyk::columnar::format_value(*column, r)) + "|";
            rows.push_back(std::move(row));
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Databases databases;
    if (size == 0) return 0;
    std::string sql;
    if (data[0] % 2 == 0) {
        sql.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        Pieces pieces(data + 1, size - 1);
        sql = grammar_query(pieces);
    }
    if (!only_queries(sql)) return 0;
    auto with = answer(*databases.with_rules, sql);
    auto without = answer(*databases.without_rules, sql);
    const auto* expected = std::get_if<std::vector<std::string>>(&without);
    if (!expected) return 0;
    // A limit pulls no more rows than it needs, so where the rules moved
    // it, one plan may never evaluate what fails in the other; and ties
    // of a sort, or no sort at all, leave it free to choose rows.
    std::string upper(sql.size(), ' ');
    std::transform(sql.begin(), sql.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const bool limited = upper.find("LIMIT") != std::string::npos || upper.find("OFFSET") != std::string::npos;
    const auto* rows = std::get_if<std::vector<std::string>>(&with);
    if (!rows) {
        if (limited) return 0;
        std::abort();
    }
    if (limited ? rows->size() != expected->size() : *rows != *expected) std::abort();
    return 0;
}
