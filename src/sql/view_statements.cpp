/*
 * Answers SQL text that opens with one of the view keyword phrases with NotImplemented naming that
 * phrase, and answers nullopt for everything else so that it is parsed as usual.
 */
#include "sql/view_statements.hpp"

#include <array>

namespace vyk::sql {

namespace {

constexpr std::array<std::string_view, 5> kViewStatements = {
    "CREATE VIEW", "DROP VIEW", "CREATE MATERIALIZED VIEW", "DROP MATERIALIZED VIEW", "REFRESH MATERIALIZED VIEW",
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_keyword(std::string_view text, std::string_view keyword) {
    if (text.size() < keyword.size()) return false;
    for (size_t i = 0; i < keyword.size(); ++i) {
        // Only the text is folded, since the phrases are uppercase already, so "drop view v"
        // matches; nothing after the phrase is looked at.
        if (ascii_upper(text[i]) != keyword[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Result<Batches>> answer_view_statement(Database&, std::string_view sql) {
    for (std::string_view statement : kViewStatements) {
        if (starts_with_keyword(sql, statement)) {
            return fail(err::NotImplemented{std::string(statement) + " is not supported yet"});
        }
    }
    return std::nullopt;
}

}  // namespace vyk::sql
