// Cron expressions: the parsed form, the parser, and the search for the next
// occurrence. All times are UTC and occurrences are whole seconds.
//
// Grammar. An expression is either one of the shorthands
//     @yearly   = "0 0 0 1 1 *"   (January 1st, 00:00:00)
//     @monthly  = "0 0 0 1 * *"   (the 1st of every month, 00:00:00)
//     @weekly   = "0 0 0 * * 1"   (every Sunday, 00:00:00)
//     @daily    = "0 0 0 * * *"   (every day, 00:00:00)
//     @hourly   = "0 0 * * * *"   (every hour, on the hour)
// or six fields separated by white space, with an optional seventh:
//     seconds       0-59
//     minutes       0-59
//     hours         0-23
//     day-of-month  1-31
//     month         1-12, or JAN-DEC
//     day-of-week   1-7 (1 = Sunday, 7 = Saturday), or SUN-SAT
//     year          1970-2100 (optional; every year when absent)
// Any other number of fields, five among them, is refused.
//
// A field is a comma-separated list of items, and matches a value when any
// item does. An item is
//     *        every value of the field
//     ?        the same as *; allowed only alone, in day-of-month and day-of-week
//     v        one value
//     a-b      the values a to b inclusive; a must not exceed b (no wrapping)
//     */n      every n-th value from the field's first value
//     v/n      every n-th value from v up to the field's last value
//     a-b/n    every n-th value from a up to b
// with n at least 1. Month and day names are three-letter English
// abbreviations in any letter case, and stand wherever a number may (MON-FRI,
// JAN/3). Shorthands are matched in any letter case too; leading and trailing
// white space is ignored.
//
// Day rule. A day-of-month or day-of-week field written exactly "*" or "?" is
// unrestricted. When both are restricted a day matches when either matches
// (day 1 or any Monday: "0 0 0 1 * MON"); otherwise the restricted one
// decides, and a day-of-month beyond the month's length never matches (the
// 31st skips the short months, February 29th the common years).
//
// Errors. A refused text gives the message "Invalid expression: {}"; a wrong
// number of fields fills it with "Invalid cron expression.", a bad field with
// the field's name, the fault and the offending token, e.g.
// "Invalid expression: seconds field: value out of range 0-59: '60'". The
// error is `err::InvalidArguments` whose text is that message.
//
// Search. Occurrences are sought from 1970 to the end of 2100; there is none
// after 2100-12-31 23:59:59. The search moves field by field (year, month,
// day, hour, minute, second), so its cost does not depend on the distance to
// the next occurrence, and an expression that never matches ("0 0 0 30 2 *")
// ends after one pass over the years.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.hpp"

namespace vyk::cron {

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2100;

class CronExpression {
public:
    static Result<CronExpression> parse(std::string_view text);

    // The first occurrence strictly after `after`: a reading N + f (whole
    // seconds N, 0 <= f < 1) is searched from N + 1. None after 2100.
    std::optional<std::chrono::sys_seconds> next_after(std::chrono::system_clock::time_point after) const;

    bool operator==(const CronExpression&) const = default;

private:
    // The days of `month` that match, as bits 1 to 31.
    uint32_t matching_days(std::chrono::year_month month) const;

    // Bit v is set when value v matches. Days of the week are stored by their
    // chrono encoding, 0 = Sunday; years by their offset from kFirstYear.
    uint64_t seconds_ = 0;
    uint64_t minutes_ = 0;
    uint32_t hours_ = 0;
    uint32_t days_of_month_ = 0;
    uint16_t months_ = 0;
    uint8_t days_of_week_ = 0;
    std::bitset<kLastYear - kFirstYear + 1> years_;
    bool day_of_month_restricted_ = false;
    bool day_of_week_restricted_ = false;
};

// How a scheduler ticking about once a second decides that an expression is
// due: the occurrence that comes within the next two seconds of `now`, taken
// as the first occurrence after `now` when it lies less than two seconds
// ahead (with `now` = N + f that is N + 1, or N + 2 when f > 0). Ticks a
// second apart both see the same occurrence, so the caller runs it only when
// it differs from the last occurrence it ran.
std::optional<std::chrono::sys_seconds> due_occurrence(const CronExpression& expression,
                                                       std::chrono::system_clock::time_point now);

}  // namespace vyk::cron
