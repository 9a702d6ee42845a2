#include "engine/sql/view_statement_text.hpp"

#include <algorithm>
#include <charconv>

#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

constexpr std::string_view kAs = " AS ";
constexpr std::string_view kRefreshEvery = "REFRESH EVERY";

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// `text` without the run of ";" and white space that closes it.
std::string_view without_terminators(std::string_view text) {
    for (text = trim_white_space(text); text.ends_with(';'); text = trim_white_space(text)) text.remove_suffix(1);
    return text;
}

// `text` cut at the first " AS ": the part before and the part after, each
// trimmed.
std::optional<std::pair<std::string, std::string>> split_at_as(std::string_view text) {
    const size_t as = find_ignoring_ascii_case(text, kAs);
    if (as == std::string_view::npos) return std::nullopt;
    return std::pair{trimmed(text.substr(0, as)), trimmed(text.substr(as + kAs.size()))};
}

std::optional<uint64_t> parse_seconds(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<ViewStatementText> read_create_view(std::string_view text, std::string_view rest) {
    auto parts = split_at_as(trim_leading_white_space(rest));
    if (!parts) return fail(err::SqlParse{"CREATE VIEW requires AS", std::string(text)});
    return CreateViewText{std::move(parts->first), std::move(parts->second)};
}

Result<ViewStatementText> read_drop_view(std::string_view rest) {
    constexpr std::string_view kIfExists = "IF EXISTS";
    rest = trim_leading_white_space(rest);
    if (starts_with_ignoring_ascii_case(rest, kIfExists)) return DropViewText{trimmed(rest.substr(kIfExists.size())), true};
    return DropViewText{trimmed(rest), false};
}

Result<ViewStatementText> read_create_materialized_view(std::string_view text, std::string_view rest) {
    rest = trim_leading_white_space(rest);
    const size_t every = find_ignoring_ascii_case(rest, kRefreshEvery);
    if (every == std::string_view::npos) {
        auto parts = split_at_as(rest);
        if (!parts) return fail(err::SqlParse{"CREATE MATERIALIZED VIEW requires AS", std::string(text)});
        return CreateMaterializedViewText{std::move(parts->first), std::move(parts->second), std::nullopt};
    }
    auto interval_and_sql = split_at_as(trim_leading_white_space(rest.substr(every + kRefreshEvery.size())));
    if (!interval_and_sql) {
        return fail(err::SqlParse{"CREATE MATERIALIZED VIEW ... REFRESH EVERY <n> AS <sql>", std::string(text)});
    }
    auto& [interval, sql] = *interval_and_sql;
    std::optional<uint64_t> seconds = parse_seconds(interval);
    if (!seconds) {
        return fail(err::SqlParse{"REFRESH EVERY requires integer seconds, got '" + interval + "'", std::string(text)});
    }
    return CreateMaterializedViewText{trimmed(rest.substr(0, every)), std::move(sql), seconds};
}

}  // namespace

std::optional<Result<ViewStatementText>> read_view_statement(std::string_view text) {
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!starts_with_ignoring_ascii_case(text, prefix)) return std::nullopt;
        return without_terminators(text.substr(prefix.size()));
    };
    if (auto rest = after("CREATE VIEW")) return read_create_view(text, *rest);
    if (auto rest = after("DROP VIEW")) return read_drop_view(*rest);
    if (auto rest = after("CREATE MATERIALIZED VIEW")) return read_create_materialized_view(text, *rest);
    if (auto rest = after("DROP MATERIALIZED VIEW")) return Result<ViewStatementText>(DropMaterializedViewText{trimmed(*rest)});
    if (auto rest = after("REFRESH MATERIALIZED VIEW")) {
        return Result<ViewStatementText>(RefreshMaterializedViewText{to_lower(trim_white_space(*rest))});
    }
    return std::nullopt;
}

}  // namespace vyk::sql
