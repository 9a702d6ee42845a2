/*
 * Recognizes keywords among tokens. Only unquoted Word tokens count, and spellings are compared
 * ignoring ASCII case only. Reserved words are found by binary search in a sorted table on the
 * upper-cased text, and type names by a linear scan of an unsorted one, which returns the
 * upper-cased name.
 */
#include "sql/parser/keywords.hpp"

#include <algorithm>
#include <array>

namespace vyk::sql {

namespace {

// Sorted, for binary search.
constexpr auto kReserved = std::to_array<std::string_view>({
    "ALL",       "AND",        "AS",         "ASC",        "BETWEEN",           "BY",
    "CASE",      "CAST",       "CHECK",      "CONSTRAINT", "CREATE",            "CROSS",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "DEFAULT", "DELETE",  "DESC",
    "DISTINCT",  "DROP",       "ELSE",       "END",        "EXCEPT",            "EXISTS",
    "FALSE",     "FETCH",      "FOR",        "FOREIGN",    "FROM",              "FULL",
    "GROUP",     "HAVING",     "ILIKE",      "IN",         "INNER",             "INSERT",
    "INTERSECT", "INTO",       "IS",         "JOIN",       "LEFT",              "LIKE",
    "LIMIT",     "LOCALTIME",  "LOCALTIMESTAMP", "NATURAL", "NOT",              "NULL",
    "OFFSET",    "ON",         "OR",         "ORDER",      "OUTER",             "PRIMARY",
    "REFERENCES", "RIGHT",     "SELECT",     "SET",        "TABLE",             "THEN",
    "TRUE",      "UNION",      "UNIQUE",     "UPDATE",     "USING",             "VALUES",
    "WHEN",      "WHERE",      "WITH",
});
// A reserved word added out of order stops the build, since binary_search needs the order.
static_assert(std::is_sorted(kReserved.begin(), kReserved.end()));

// Not sorted (MEDIUMINT follows VARCHAR), so type_keyword scans it linearly.
constexpr auto kTypeKeywords = std::to_array<std::string_view>({
    "BIGINT",  "BINARY",   "BLOB",     "BOOL",      "BOOLEAN", "BYTEA",   "CHAR",    "CHARACTER",
    "DATE",    "DATETIME", "DEC",      "DECIMAL",   "DOUBLE",  "FLOAT",   "FLOAT4",  "FLOAT8",
    "INT",     "INT2",     "INT4",     "INT8",      "INTEGER", "INTERVAL", "JSON",   "JSONB",
    "NUMERIC", "REAL",     "SMALLINT", "STRING",    "TEXT",    "TIME",    "TIMESTAMP", "TINYINT",
    "UUID",    "VARBINARY", "VARCHAR", "MEDIUMINT", "NVARCHAR", "TIMESTAMPTZ",
});

// Only a to z are folded; other bytes, UTF-8 included, must match exactly, so "Select" equals
// "SELECT".
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// quote is 0 for unquoted words, so a word in double quotes or backticks is never a keyword.
bool is_plain_word(const Token& token) { return token.kind == TokenKind::Word && token.quote == 0; }

}  // namespace

// Bytes outside a to z are copied unchanged.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_keyword(const Token& token, std::string_view keyword) {
    return is_plain_word(token) && equals_ignore_ascii_case(token.text, keyword);
}

bool is_reserved(const Token& token) {
    if (!is_plain_word(token)) return false;
    return std::binary_search(kReserved.begin(), kReserved.end(), ascii_upper(token.text));
}

// "varchar" gives "VARCHAR"; a word that is not a type, or a quoted one, gives the empty string.
std::string type_keyword(const Token& token) {
    if (!is_plain_word(token)) return {};
    std::string upper = ascii_upper(token.text);
    bool known = std::find(kTypeKeywords.begin(), kTypeKeywords.end(), upper) != kTypeKeywords.end();
    return known ? upper : std::string();
}

}  // namespace vyk::sql
