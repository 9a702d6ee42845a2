// The statements that plan from their printed text: CREATE FUNCTION, CREATE
// TRIGGER and CREATE JOB, each read by a word grammar of its own, and the
// refusal of every other statement.
//
// The grammars look for keywords as plain substrings of the text (so "ON"
// is found inside "FUNCTION"), take the first word after one, or the text
// between two; every part but the object's name has a default.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "query/parser/debug.hpp"
#include "query/parser/printer.hpp"
#include "query/planner/logical/statements.hpp"
#include "util/text_case.hpp"

namespace vyk::sql {

namespace {

constexpr std::string_view kSupportedStatements =
    "Only SELECT, INSERT, UPDATE, DELETE, DROP TABLE, CREATE TABLE, ALTER TABLE, CREATE INDEX, DROP INDEX, "
    "CREATE FUNCTION, CREATE TRIGGER, and CREATE JOB are currently supported";

// The code point at `i` of UTF-8 `text` (advancing `i`); an ill-formed
// sequence reads as a negative value.
UChar32 next_code_point(std::string_view text, int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// The maximal runs of characters that are not white space.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    int32_t i = 0;
    int32_t word_start = -1;
    while (i < static_cast<int32_t>(text.size())) {
        const int32_t at = i;
        const bool space = is_white_space(next_code_point(text, i));
        if (!space && word_start < 0) word_start = at;
        if (space && word_start >= 0) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = -1;
        }
    }
    if (word_start >= 0) words.push_back(text.substr(word_start));
    return words;
}

std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// Everything after the first occurrence of `key`, if it occurs.
std::optional<std::string_view> after(std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    return text.substr(at + key.size());
}

// Everything before the first occurrence of `key`, or the whole text.
std::string_view up_to(std::string_view text, std::string_view key) { return text.substr(0, text.find(key)); }

bool contains_ignoring_ascii_case(std::string_view text, std::string_view key) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t at = 0; at + key.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < key.size() && lower(text[at + i]) == lower(key[i])) ++i;
        if (i == key.size()) return true;
    }
    return false;
}

std::optional<std::string_view> first_word(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::vector<std::string_view> words = split_words(*text);
    if (words.empty()) return std::nullopt;
    return words.front();
}

// The name of the function a trigger or job runs: up to its "(".
std::string called_function(std::string_view sql) {
    std::optional<std::string_view> rest = after(sql, "FUNCTION");
    return rest ? std::string(trim_white_space(up_to(*rest, "("))) : std::string();
}

Result<LogicalPlan> plan_create_function(const std::string& sql, const std::string& upper) {
    // The printed name runs straight into its parameter list: "F(X".
    std::optional<std::string_view> word = first_word(after(upper, "FUNCTION"));
    std::string_view name = word ? up_to(*word, "(") : std::string_view();
    if (name.empty()) return fail(err::SqlParse{"Failed to parse function name", sql});
    CreateFunction plan{std::string(name), {}, "VOID", "sql", ""};

    const size_t open = sql.find('(');
    const size_t close = sql.find(')');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        std::string_view list = std::string_view(sql).substr(open + 1, close - open - 1);
        while (true) {
            const size_t comma = list.find(',');
            const std::vector<std::string_view> words = split_words(list.substr(0, comma));
            if (words.size() >= 2) plan.params.push_back({std::string(words[0]), to_upper(words[1])});
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    if (std::optional<std::string_view> rest = after(upper, "RETURNS")) {
        plan.return_type = std::string(trim_white_space(up_to(*rest, "LANGUAGE")));
    }
    if (std::optional<std::string_view> rest = after(upper, "LANGUAGE")) {
        plan.language = to_lower(trim_white_space(up_to(*rest, "AS")));
    }
    if (std::optional<std::string_view> rest = after(sql, "AS")) {
        plan.body = std::string(trim_char(trim_char(trim_white_space(*rest), '\''), '"'));
    }
    return LogicalPlan{std::move(plan)};
}

Result<LogicalPlan> plan_create_trigger(const std::string& sql) {
    std::optional<std::string_view> name = first_word(after(sql, "TRIGGER"));
    if (!name) return fail(err::SqlParse{"Failed to parse trigger name", sql});
    CreateTrigger plan;
    plan.name = std::string(*name);
    plan.timing = contains_ignoring_ascii_case(sql, "BEFORE") ? TriggerTiming::Before : TriggerTiming::After;
    plan.operation = contains_ignoring_ascii_case(sql, "INSERT")   ? TriggerOperation::Insert
                     : contains_ignoring_ascii_case(sql, "UPDATE") ? TriggerOperation::Update
                                                                   : TriggerOperation::Delete;
    plan.table_name = std::string(first_word(after(sql, "ON")).value_or(""));
    plan.for_each = contains_ignoring_ascii_case(sql, "FOR EACH ROW") ? TriggerForEach::Row : TriggerForEach::Statement;
    plan.function = called_function(sql);
    return LogicalPlan{std::move(plan)};
}

Result<LogicalPlan> plan_create_job(const std::string& sql) {
    std::optional<std::string_view> name = first_word(after(sql, "JOB"));
    if (!name) return fail(err::SqlParse{"Failed to parse job name", sql});
    CreateJob plan{std::string(*name), "", called_function(sql)};
    if (std::optional<std::string_view> rest = after(sql, "SCHEDULE")) {
        plan.schedule = std::string(trim_char(trim_char(trim_white_space(up_to(*rest, "EXECUTE")), '\''), '"'));
    }
    return LogicalPlan{std::move(plan)};
}

}  // namespace

Result<LogicalPlan> plan_custom(const ast::Statement& statement) {
    const std::string sql = to_sql(statement);
    auto mentions = [](std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; };
    if (!mentions(sql, "CREATE FUNCTION") && !mentions(sql, "CREATE TRIGGER") && !mentions(sql, "CREATE JOB")) {
        return fail(err::SqlNotSupported{"Statement type: " + debug_string(statement), std::string(kSupportedStatements)});
    }
    const std::string upper = to_upper(sql);
    if (mentions(upper, "CREATE FUNCTION")) return plan_create_function(sql, upper);
    if (mentions(upper, "CREATE TRIGGER")) return plan_create_trigger(sql);
    return plan_create_job(sql);
}

}  // namespace vyk::sql
