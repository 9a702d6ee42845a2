/*
 * Answers keyword questions about tokens. Only unquoted Word tokens can match, and matching folds
 * ASCII letters to upper case. Reserved words are found by binary search in a table whose order is
 * checked at compile time; type keywords by a linear scan of a second, unordered table.
 */
#include "query/parser/keywords.hpp"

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
// lower_bound with less_ignore_ascii_case needs the table in that order. Because every entry is
// upper-case ASCII, plain byte order and the folded order agree, so this check is enough; an entry
// added out of place stops the build.
static_assert(std::is_sorted(kReserved.begin(), kReserved.end()));

// Not sorted (MEDIUMINT comes after VARCHAR) and scanned linearly, so new entries can go anywhere.
constexpr auto kTypeKeywords = std::to_array<std::string_view>({
    "BIGINT",  "BINARY",   "BLOB",     "BOOL",      "BOOLEAN", "BYTEA",   "CHAR",    "CHARACTER",
    "DATE",    "DATETIME", "DEC",      "DECIMAL",   "DOUBLE",  "FLOAT",   "FLOAT4",  "FLOAT8",
    "INT",     "INT2",     "INT4",     "INT8",      "INTEGER", "INTERVAL", "JSON",   "JSONB",
    "NUMERIC", "REAL",     "SMALLINT", "STRING",    "TEXT",    "TIME",    "TIMESTAMP", "TINYINT",
    "UUID",    "VARBINARY", "VARCHAR", "MEDIUMINT", "NVARCHAR", "TIMESTAMPTZ",
});

// Only a to z change; every other byte, including those above 127, passes through unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

// The order of the two texts upper-cased, without making them.
bool less_ignore_ascii_case(std::string_view a, std::string_view b) {
    // The folded chars are compared as unsigned so bytes above 127 sort after ASCII letters even
    // where char is signed, keeping the order consistent with the sorted table.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(ascii_upper(x)) < static_cast<unsigned char>(ascii_upper(y));
    });
}

// A quote of 0 marks an unquoted word; a quoted word is never a keyword.
bool is_plain_word(const Token& token) { return token.kind == TokenKind::Word && token.quote == 0; }

}  // namespace

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool is_keyword(const Token& token, std::string_view keyword) {
    return is_plain_word(token) && equals_ignore_ascii_case(token.text, keyword);
}

bool is_reserved(const Token& token) {
    if (!is_plain_word(token)) return false;
    // lower_bound lands on the first entry not below the text, so the equality test still has to
    // reject near misses such as "SELECTS", which lands past SELECT.
    const auto it = std::lower_bound(kReserved.begin(), kReserved.end(), token.text, less_ignore_ascii_case);
    return it != kReserved.end() && equals_ignore_ascii_case(*it, token.text);
}

std::string type_keyword(const Token& token) {
    if (!is_plain_word(token)) return {};
    const bool known = std::any_of(kTypeKeywords.begin(), kTypeKeywords.end(),
                                   [&](std::string_view keyword) { return equals_ignore_ascii_case(keyword, token.text); });
    // The returned spelling is the token folded to upper case, so "varchar" gives "VARCHAR"; a
    // quoted word or a non-type word gives the empty string.
    return known ? ascii_upper(token.text) : std::string();
}

}  // namespace vyk::sql
