#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cron/cron_expression.hpp"
#include "cron_test_time.hpp"

namespace vyk::cron {
namespace {

using namespace std::chrono_literals;

// The successive occurrences of `expression` after `after`, each searched
// from the one before; "none" ends the list.
std::vector<std::string> occurrences(const std::string& expression, const std::string& after, size_t count) {
    auto parsed = CronExpression::parse(expression);
    EXPECT_TRUE(parsed.has_value()) << expression << ": " << parsed.error().display();
    std::vector<std::string> out;
    if (!parsed) return out;
    std::optional<std::chrono::sys_seconds> instant = at(after);
    while (out.size() < count) {
        instant = parsed->next_after(*instant);
        out.push_back(text_of(instant));
        if (!instant) break;
    }
    return out;
}

TEST(CronSearchTest, FindsTheNextOccurrences) {
    struct Case {
        const char* expression;
        const char* after;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Strictly after: an occurrence at the starting instant is not the answer.
        {"0 0 0 * * *", "2024-03-10 00:00:00", {"2024-03-11 00:00:00", "2024-03-12 00:00:00"}},
        {"* * * * * *", "2024-02-28 23:59:59", {"2024-02-29 00:00:00", "2024-02-29 00:00:01"}},
        // The 31st skips the short months; the 30th skips February only.
        {"0 0 12 31 * *", "2023-01-31 12:00:00",
         {"2023-03-31 12:00:00", "2023-05-31 12:00:00", "2023-07-31 12:00:00", "2023-08-31 12:00:00",
          "2023-10-31 12:00:00", "2023-12-31 12:00:00", "2024-01-31 12:00:00"}},
        {"0 0 0 30 * *", "2024-01-30 00:00:00", {"2024-03-30 00:00:00", "2024-04-30 00:00:00"}},
        // February 29th in leap years only, and 2100 is not one.
        {"0 0 0 29 2 *", "2023-01-01 00:00:00", {"2024-02-29 00:00:00", "2028-02-29 00:00:00"}},
        {"0 0 0 29 2 *", "2096-02-29 00:00:00", {"none"}},
        {"0 0 0 28 FEB *", "2100-01-01 00:00:00", {"2100-02-28 00:00:00", "none"}},
        // Days that never come.
        {"0 0 0 30 2 *", "2024-01-01 00:00:00", {"none"}},
        {"0 0 0 31 4,6,9,11 *", "1970-01-01 00:00:00", {"none"}},
        // Day of week, 1 = Sunday; 2024-01-01 is a Monday.
        {"0 0 9 ? * MON", "2024-01-01 09:00:00", {"2024-01-08 09:00:00", "2024-01-15 09:00:00"}},
        {"0 30 8 * * 2-6", "2024-01-05 08:30:00", {"2024-01-08 08:30:00", "2024-01-09 08:30:00"}},
        {"0 0 0 * * 7", "2024-01-01 00:00:00", {"2024-01-06 00:00:00"}},
        {"0 0 0 * * sun,Sat", "2024-01-06 00:00:00",
         {"2024-01-07 00:00:00", "2024-01-13 00:00:00", "2024-01-14 00:00:00"}},
        // Both day fields restricted: either one matches (2024-09-01 is a Sunday).
        {"0 0 0 13 * FRI", "2024-09-01 00:00:00",
         {"2024-09-06 00:00:00", "2024-09-13 00:00:00", "2024-09-20 00:00:00", "2024-09-27 00:00:00",
          "2024-10-04 00:00:00", "2024-10-11 00:00:00", "2024-10-13 00:00:00"}},
        {"0 0 0 13 * ?", "2024-09-01 00:00:00", {"2024-09-13 00:00:00", "2024-10-13 00:00:00"}},
        {"0 0 0 ? * FRI", "2024-09-06 00:00:00", {"2024-09-13 00:00:00", "2024-09-20 00:00:00"}},
        // Steps from the field's start, from a value, and within a range.
        {"*/15 * * * * *", "2024-01-01 00:00:50", {"2024-01-01 00:01:00", "2024-01-01 00:01:15"}},
        {"5/20 * * * * *", "2024-01-01 00:00:00",
         {"2024-01-01 00:00:05", "2024-01-01 00:00:25", "2024-01-01 00:00:45", "2024-01-01 00:01:05"}},
        {"0 10-50/15 * * * *", "2024-01-01 00:25:00", {"2024-01-01 00:40:00", "2024-01-01 01:10:00"}},
        {"0 0 */6 * * *", "2024-12-31 18:00:00", {"2025-01-01 00:00:00", "2025-01-01 06:00:00"}},
        // Lists, ranges and month names.
        {"0 0 8,12,18 * * *", "2024-03-10 12:00:00", {"2024-03-10 18:00:00", "2024-03-11 08:00:00"}},
        {"0 0 9-11 * * *", "2024-01-01 11:30:00", {"2024-01-02 09:00:00", "2024-01-02 10:00:00"}},
        {"0 0 0 1 JAN,jul *", "2024-01-01 00:00:00", {"2024-07-01 00:00:00", "2025-01-01 00:00:00"}},
        {"0 0 0 1 Mar-May/2 *", "2024-01-01 00:00:00", {"2024-03-01 00:00:00", "2024-05-01 00:00:00"}},
        // The year field, including years that lie in the past.
        {"0 0 0 1 1 * 2030", "2024-06-01 00:00:00", {"2030-01-01 00:00:00", "none"}},
        {"0 0 0 1 1 ? 2025,2027", "2025-01-01 00:00:00", {"2027-01-01 00:00:00", "none"}},
        {"0 0 12 * * * 2025-2026", "2026-12-31 11:00:00", {"2026-12-31 12:00:00", "none"}},
        {"0 0 0 1 1 * 2020", "2024-01-01 00:00:00", {"none"}},
        // Nothing after 2100.
        {"59 59 23 31 12 *", "2100-12-31 23:59:58", {"2100-12-31 23:59:59", "none"}},
        {"* * * * * *", "2100-12-31 23:59:59", {"none"}},
        {"0 0 0 1 1 *", "2100-01-01 00:00:00", {"none"}},
        {"* * * * * *", "2150-06-01 12:00:00", {"none"}},
        // A start before 1970 searches from 1970.
        {"0 0 0 1 * *", "1960-05-05 10:00:00", {"1970-01-01 00:00:00"}},
        // Shorthands; 2024-01-01 is a Monday.
        {"@hourly", "2024-01-01 10:15:00", {"2024-01-01 11:00:00"}},
        {"@daily", "2024-01-01 10:15:00", {"2024-01-02 00:00:00"}},
        {"@weekly", "2024-01-01 00:00:00", {"2024-01-07 00:00:00", "2024-01-14 00:00:00"}},
        {"@monthly", "2024-01-15 00:00:00", {"2024-02-01 00:00:00"}},
        {"@yearly", "2024-01-01 00:00:00", {"2025-01-01 00:00:00"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(occurrences(c.expression, c.after, c.expected.size()), c.expected)
            << c.expression << " after " << c.after;
    }
}

TEST(CronSearchTest, SearchesFromTheNextWholeSecond) {
    auto every_second = CronExpression::parse("* * * * * *");
    ASSERT_TRUE(every_second);
    std::chrono::system_clock::time_point noon = at("2024-01-01 12:00:00");
    EXPECT_EQ(text_of(every_second->next_after(noon)), "2024-01-01 12:00:01");
    EXPECT_EQ(text_of(every_second->next_after(noon + 999ms)), "2024-01-01 12:00:01");
    EXPECT_EQ(text_of(every_second->next_after(noon - 1ns)), "2024-01-01 12:00:00");
}

// Occurrences at second 0 of every minute; a tick is due for the one that
// lies less than two seconds ahead, and two ticks a second apart name the
// same occurrence.
TEST(CronSearchTest, DueOccurrenceIsTheOneLessThanTwoSecondsAhead) {
    auto each_minute = CronExpression::parse("0 * * * * *");
    ASSERT_TRUE(each_minute);
    std::chrono::system_clock::time_point minute = at("2024-01-01 12:01:00");
    struct Case {
        std::chrono::nanoseconds before_occurrence;
        bool due;
    };
    const Case cases[] = {{2100ms, false}, {2s, false}, {1999ms, true}, {1500ms, true},
                          {1s, true},      {1ns, true}, {0s, false}};
    for (const Case& c : cases) {
        auto due = due_occurrence(*each_minute, minute - c.before_occurrence);
        EXPECT_EQ(due.has_value(), c.due) << c.before_occurrence.count() << "ns before";
        if (due) {
            EXPECT_EQ(text_of(due), "2024-01-01 12:01:00");
        }
    }
    auto in_the_past = CronExpression::parse("0 0 0 1 1 * 2020");
    ASSERT_TRUE(in_the_past);
    EXPECT_FALSE(due_occurrence(*in_the_past, at("2024-01-01 00:00:00")));
}

}  // namespace
}  // namespace vyk::cron
