/*
 * Recognizes the view statements by their leading words on the raw text and splits each into a
 * name and the rest, without parsing the SQL. read_view_statement picks a reader by the first
 * prefix that matches. Each reader cuts its remainder at " AS " or "REFRESH EVERY" and hands the
 * part holding the name to read_one_name. That function keeps the leading name and asks the
 * tokenizer whether only separators follow it. Only the two CREATE readers get the remainder with
 * its closing ";" run stripped, since their definitions keep all else.
 */
#include "engine/sql/view_statement_text.hpp"

#include <algorithm>
#include <charconv>

#include "query/parser/tokenizer.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

constexpr std::string_view kAs = " AS ";
constexpr std::string_view kRefreshEvery = "REFRESH EVERY";

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// `text` without the run of ";" and white space that closes it.
std::string_view without_terminators(std::string_view text) {
    // Trimming and dropping one ";" alternate until the trimmed text no longer ends in ";", so
    // "SELECT 1 ; ;\n" becomes "SELECT 1".
    for (text = trim_white_space(text); text.ends_with(';'); text = trim_white_space(text)) text.remove_suffix(1);
    return text;
}

// `text` cut at the first " AS ": the part before and the part after, each
// trimmed.
std::optional<std::pair<std::string, std::string>> split_at_as(std::string_view text) {
    // Case is ignored, so " as " splits too, at its first occurrence: "v AS SELECT x AS y" gives
    // "v" and "SELECT x AS y".
    const size_t as = find_ignoring_ascii_case(text, kAs);
    if (as == std::string_view::npos) return std::nullopt;
    return std::pair{trimmed(text.substr(0, as)), trimmed(text.substr(as + kAs.size()))};
}

// Only digits after one optional "+" pass the check, so "-5", "1.5" and "" are refused before
// from_chars. from_chars then refuses a value above the uint64_t range. "+30" gives 30.
std::optional<uint64_t> parse_seconds(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The length of the name that `text` starts with: up to white space, ";"
// or a comment, none of which ends it inside a quoted part ("...", `...` or
// '...'); a quote left open runs to the end of the text.
size_t name_length(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const std::string_view from = text.substr(at);
        // A quote jumps past its matching close, so `"my view" x` yields the 9 characters of `"my
        // view"`; an unclosed quote takes the rest of the text.
        if (c == '"' || c == '`' || c == '\'') {
            const size_t close = text.find(c, at + 1);
            at = close == std::string_view::npos ? text.size() : close + 1;
        } else if (c == ';' || white_space_length(text, at) > 0 || from.starts_with("--") || from.starts_with("/*")) {
            break;
        } else {
            ++at;
        }
    }
    return at;
}

// Whether `text` holds only ";", white space and comments, read as the
// parser reads them.
bool only_separators(std::string_view text) {
    // The parser's own tokenizer decides, so a comment counts as a separator exactly when the
    // parser would skip it.
    Tokenizer tokenizer(text);
    Token token;
    do {
        // A text the tokenizer cannot read is refused as not only separators.
        if (!tokenizer.next(token)) return false;
    } while (token.kind == TokenKind::Semicolon);
    return token.kind == TokenKind::Eof;
}

// The one name that `part` of `text` holds, kept as written, quotes
// included; `statement` names the statement in the refusal.
Result<std::string> read_one_name(std::string_view text, std::string_view part, std::string_view statement) {
    // Example: part "  v ; -- x" gives name "v" and after " ; -- x", which holds only separators,
    // so "v" is returned.
    part = trim_leading_white_space(part);
    const std::string_view name = part.substr(0, name_length(part));
    const std::string_view after = part.substr(name.size());
    if (!only_separators(after)) {
        // For "DROP VIEW v; SELECT 1" the message reads: DROP VIEW takes one view name, but ';
        // SELECT 1' follows 'v'.
        return fail(err::SqlParse{std::string(statement) + " takes one view name, but '" + trimmed(after) +
                                      "' follows '" + std::string(name) + "'",
                                  std::string(text)});
    }
    return std::string(name);
}

Result<ViewStatementText> read_create_view(std::string_view text, std::string_view rest) {
    // " v AS SELECT 1" splits into "v" and "SELECT 1". The definition is kept as written; only the
    // name is checked.
    auto parts = split_at_as(trim_leading_white_space(rest));
    if (!parts) return fail(err::SqlParse{"CREATE VIEW requires AS", std::string(text)});
    VYK_ASSIGN(std::string name, read_one_name(text, parts->first, "CREATE VIEW"));
    return CreateViewText{std::move(name), std::move(parts->second)};
}

Result<ViewStatementText> read_drop_view(std::string_view text, std::string_view rest) {
    constexpr std::string_view kIfExists = "IF EXISTS";
    rest = trim_leading_white_space(rest);
    // "IF EXISTS" is matched ignoring case and cut off before the name is read; read_one_name
    // trims the space it leaves.
    const bool if_exists = starts_with_ignoring_ascii_case(rest, kIfExists);
    if (if_exists) rest.remove_prefix(kIfExists.size());
    VYK_ASSIGN(std::string name, read_one_name(text, rest, "DROP VIEW"));
    return DropViewText{std::move(name), if_exists};
}

Result<ViewStatementText> read_create_materialized_view(std::string_view text, std::string_view rest) {
    constexpr std::string_view kStatement = "CREATE MATERIALIZED VIEW";
    rest = trim_leading_white_space(rest);
    // Whether "REFRESH EVERY" occurs anywhere in the remainder chooses the form. Without it, the
    // text splits at " AS " as for CREATE VIEW, and refresh_every is nullopt.
    const size_t every = find_ignoring_ascii_case(rest, kRefreshEvery);
    if (every == std::string_view::npos) {
        auto parts = split_at_as(rest);
        if (!parts) return fail(err::SqlParse{"CREATE MATERIALIZED VIEW requires AS", std::string(text)});
        VYK_ASSIGN(std::string name, read_one_name(text, parts->first, kStatement));
        return CreateMaterializedViewText{std::move(name), std::move(parts->second), std::nullopt};
    }
    // The interval is what lies between "REFRESH EVERY" and the next " AS ": "mv REFRESH EVERY 60
    // AS SELECT 1" gives interval "60", sql "SELECT 1" and name part "mv ".
    auto interval_and_sql = split_at_as(trim_leading_white_space(rest.substr(every + kRefreshEvery.size())));
    if (!interval_and_sql) {
        return fail(err::SqlParse{"CREATE MATERIALIZED VIEW ... REFRESH EVERY <n> AS <sql>", std::string(text)});
    }
    auto& [interval, sql] = *interval_and_sql;
    std::optional<uint64_t> seconds = parse_seconds(interval);
    if (!seconds) {
        return fail(err::SqlParse{"REFRESH EVERY requires integer seconds, got '" + interval + "'", std::string(text)});
    }
    // The name is checked only after the interval, so a bad interval is reported before a bad
    // name.
    VYK_ASSIGN(std::string name, read_one_name(text, rest.substr(0, every), kStatement));
    return CreateMaterializedViewText{std::move(name), std::move(sql), seconds};
}

Result<ViewStatementText> read_drop_materialized_view(std::string_view text, std::string_view rest) {
    VYK_ASSIGN(std::string name, read_one_name(text, rest, "DROP MATERIALIZED VIEW"));
    return DropMaterializedViewText{std::move(name)};
}

Result<ViewStatementText> read_refresh_materialized_view(std::string_view text, std::string_view rest) {
    VYK_ASSIGN(std::string name, read_one_name(text, rest, "REFRESH MATERIALIZED VIEW"));
    // Only REFRESH lower-cases its name here; quotes, if any, stay in it.
    return RefreshMaterializedViewText{to_lower(name)};
}

}  // namespace

// The whole `text` goes to every reader so that each refusal quotes the full statement. A refusal
// comes back as a Result holding the error; nullopt means no prefix matched and the text is
// ordinary SQL.
std::optional<Result<ViewStatementText>> read_view_statement(std::string_view text) {
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!starts_with_ignoring_ascii_case(text, prefix)) return std::nullopt;
        return text.substr(prefix.size());
    };
    if (auto rest = after("CREATE VIEW")) return read_create_view(text, without_terminators(*rest));
    // DROP and REFRESH keep their closing ";" because read_one_name accepts it as a separator
    // after the name.
    if (auto rest = after("DROP VIEW")) return read_drop_view(text, *rest);
    if (auto rest = after("CREATE MATERIALIZED VIEW")) {
        return read_create_materialized_view(text, without_terminators(*rest));
    }
    if (auto rest = after("DROP MATERIALIZED VIEW")) return read_drop_materialized_view(text, *rest);
    if (auto rest = after("REFRESH MATERIALIZED VIEW")) return read_refresh_materialized_view(text, *rest);
    return std::nullopt;
}

}  // namespace vyk::sql
