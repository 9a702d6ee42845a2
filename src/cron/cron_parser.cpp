// The cron-expression parser: text to the value sets of CronExpression. The
// grammar, its choices and its error texts are described in
// cron_expression.hpp.
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <span>
#include <string>
#include <vector>

#include "cron/cron_expression.hpp"

namespace vyk::cron {

namespace {

constexpr size_t kYearCount = kLastYear - kFirstYear + 1;

// The values of one field, bit i standing for the field's minimum plus i.
// Sized for the widest field, the year.
using ValueSet = std::bitset<kYearCount>;

constexpr std::string_view kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::string_view kDayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

struct FieldSpec {
    std::string_view name;
    unsigned min;
    unsigned max;
    std::span<const std::string_view> names;  // names[i] stands for min + i
    std::string_view not_a_value;             // the fault for a token that is neither
    bool allows_question;
};

enum FieldIndex { kSeconds, kMinutes, kHours, kDayOfMonth, kMonth, kDayOfWeek, kYear };

// In the order of the fields in the text.
constexpr FieldSpec kFields[] = {
    {"seconds", 0, 59, {}, "not a number", false},
    {"minutes", 0, 59, {}, "not a number", false},
    {"hours", 0, 23, {}, "not a number", false},
    {"day-of-month", 1, 31, {}, "not a number", true},
    {"month", 1, 12, kMonthNames, "not a number or month name", false},
    {"day-of-week", 1, 7, kDayNames, "not a number or day name", true},
    {"year", kFirstYear, kLastYear, {}, "not a number", false},
};
constexpr size_t kRequiredFields = kYear;  // the year alone may be left out

struct Shorthand {
    std::string_view name;
    std::string_view expression;
};

constexpr Shorthand kShorthands[] = {
    {"@yearly", "0 0 0 1 1 *"}, {"@monthly", "0 0 0 1 * *"}, {"@weekly", "0 0 0 * * 1"},
    {"@daily", "0 0 0 * * *"},  {"@hourly", "0 0 * * * *"},
};

EngineError invalid(std::string_view detail) {
    return err::InvalidArguments{"Invalid expression: " + std::string(detail)};
}

EngineError field_error(const FieldSpec& field, std::string_view fault, std::string_view token) {
    return invalid(std::string(field.name) + " field: " + std::string(fault) + ": '" + std::string(token) + "'");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_on_space(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        return upper(x) == upper(y);
    });
}

// A decimal number of digits only; one too large for `unsigned` saturates,
// which every range check then refuses and every step reads as "no repeat".
std::optional<unsigned> parse_digits(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return UINT_MAX;
    return value;
}

// One value of `item`: a number or a name.
Result<unsigned> parse_value(const FieldSpec& field, std::string_view token, std::string_view item) {
    if (token.empty()) return fail(field_error(field, "missing value", item));
    if (auto number = parse_digits(token)) {
        if (*number < field.min || *number > field.max) {
            return fail(field_error(
                field, "value out of range " + std::to_string(field.min) + "-" + std::to_string(field.max), token));
        }
        return *number;
    }
    for (size_t i = 0; i < field.names.size(); ++i) {
        if (equals_ignoring_case(token, field.names[i])) return field.min + static_cast<unsigned>(i);
    }
    return fail(field_error(field, field.not_a_value, token));
}

// One list item: *, v, a-b, each optionally followed by /n.
Status add_item(const FieldSpec& field, std::string_view item, ValueSet& values) {
    std::string_view base = item;
    std::optional<unsigned> step;
    if (size_t slash = item.find('/'); slash != std::string_view::npos) {
        base = item.substr(0, slash);
        std::string_view step_text = item.substr(slash + 1);
        step = parse_digits(step_text);
        if (!step) return fail(field_error(field, "step is not a number", item));
        if (*step == 0) return fail(field_error(field, "step must be at least 1", item));
    }
    unsigned first = field.min;
    unsigned last = field.max;
    if (base == "?") {
        return fail(field_error(field, "'?' must stand alone in day-of-month or day-of-week", item));
    } else if (base != "*") {
        size_t dash = base.find('-');
        VYK_ASSIGN(first, parse_value(field, base.substr(0, dash), item));
        if (dash != std::string_view::npos) {
            VYK_ASSIGN(last, parse_value(field, base.substr(dash + 1), item));
            if (first > last) return fail(field_error(field, "range start after end", item));
        } else if (!step) {
            last = first;
        }
    }
    unsigned stride = step.value_or(1);
    for (unsigned v = first;; v += stride) {
        values.set(v - field.min);
        if (last - v < stride) break;  // also keeps v from wrapping round
    }
    return {};
}

// A whole field; `restricted` is false when it is written "*" or "?".
Result<ValueSet> parse_field(const FieldSpec& field, std::string_view text, bool& restricted) {
    restricted = !(text == "*" || (text == "?" && field.allows_question));
    ValueSet values;
    if (!restricted) {
        for (unsigned v = field.min; v <= field.max; ++v) values.set(v - field.min);
        return values;
    }
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (item.empty()) return fail(field_error(field, "empty list item", text));
        VYK_TRY(add_item(field, item, values));
        if (comma == std::string_view::npos) return values;
        start = comma + 1;
    }
}

}  // namespace

Result<CronExpression> CronExpression::parse(std::string_view text) {
    std::vector<std::string_view> words = split_on_space(text);
    if (words.size() == 1 && words[0].starts_with('@')) {
        for (const Shorthand& shorthand : kShorthands) {
            if (equals_ignoring_case(words[0], shorthand.name)) return parse(shorthand.expression);
        }
        return fail(invalid("unknown shorthand: '" + std::string(words[0]) + "'"));
    }
    if (words.size() != kRequiredFields && words.size() != std::size(kFields)) {
        return fail(invalid("Invalid cron expression."));
    }

    std::array<ValueSet, std::size(kFields)> sets;
    std::array<bool, std::size(kFields)> restricted{};
    for (size_t i = 0; i < std::size(kFields); ++i) {
        std::string_view word = i < words.size() ? words[i] : std::string_view("*");
        VYK_ASSIGN(sets[i], parse_field(kFields[i], word, restricted[i]));
    }

    CronExpression expression;
    // Every field but the year spans fewer than 64 values, so to_ullong()
    // cannot overflow. Day-of-month and month move to bit = value; day-of-week
    // 1-7 stays at bit = value - 1, its chrono encoding.
    expression.seconds_ = sets[kSeconds].to_ullong();
    expression.minutes_ = sets[kMinutes].to_ullong();
    expression.hours_ = static_cast<uint32_t>(sets[kHours].to_ullong());
    expression.days_of_month_ = static_cast<uint32_t>(sets[kDayOfMonth].to_ullong() << 1);
    expression.months_ = static_cast<uint16_t>(sets[kMonth].to_ullong() << 1);
    expression.days_of_week_ = static_cast<uint8_t>(sets[kDayOfWeek].to_ullong());
    expression.years_ = sets[kYear];
    expression.day_of_month_restricted_ = restricted[kDayOfMonth];
    expression.day_of_week_restricted_ = restricted[kDayOfWeek];
    return expression;
}

}  // namespace vyk::cron
