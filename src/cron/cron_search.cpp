// The next-occurrence search and the due rule of CronExpression.
//
// The search keeps a calendar cursor (year, month, day, hour, minute, second)
// and settles the fields from the year down. A field whose value does not
// match moves to its next matching value and resets every smaller field to
// its start; a field with no matching value left carries into the next larger
// field and starts over from there. Each step moves the cursor forward to a
// boundary of a larger field, so one search makes at most a few steps per
// month up to 2100.
#include <algorithm>
#include <bit>

#include "cron/cron_expression.hpp"

namespace vyk::cron {

namespace {

using namespace std::chrono;

// The lowest set bit of `mask` at position `from` or above, or -1.
int next_bit(uint64_t mask, unsigned from) {
    if (from >= 64) return -1;
    uint64_t rest = mask & (~uint64_t{0} << from);
    return rest == 0 ? -1 : std::countr_zero(rest);
}

constexpr sys_seconds kFirstInstant = sys_days{year{kFirstYear} / January / 1};

}  // namespace

uint32_t CronExpression::matching_days(year_month month) const {
    unsigned length = static_cast<unsigned>((month / last).day());
    uint32_t in_month = ((uint32_t{1} << length) - 1) << 1;
    uint32_t by_day_of_month = days_of_month_ & in_month;
    if (!day_of_week_restricted_) return by_day_of_month;

    uint32_t by_day_of_week = 0;
    unsigned weekday_of_first = weekday{sys_days{month / 1}}.c_encoding();
    for (unsigned day = 1; day <= length; ++day) {
        if (days_of_week_ >> ((weekday_of_first + day - 1) % 7) & 1) by_day_of_week |= uint32_t{1} << day;
    }
    return day_of_month_restricted_ ? by_day_of_month | by_day_of_week : by_day_of_week;
}

std::optional<sys_seconds> CronExpression::next_after(system_clock::time_point after) const {
    sys_seconds start = std::max(floor<seconds>(after) + 1s, kFirstInstant);

    sys_days start_day = floor<days>(start);
    year_month_day date{start_day};
    hh_mm_ss time{start - start_day};
    int y = static_cast<int>(date.year());
    unsigned mo = static_cast<unsigned>(date.month());
    unsigned d = static_cast<unsigned>(date.day());
    unsigned h = static_cast<unsigned>(time.hours().count());
    unsigned mi = static_cast<unsigned>(time.minutes().count());
    unsigned s = static_cast<unsigned>(time.seconds().count());

    while (true) {
        size_t year_index = static_cast<size_t>(y - kFirstYear);
        while (year_index < years_.size() && !years_[year_index]) ++year_index;
        if (year_index >= years_.size()) return std::nullopt;
        if (static_cast<int>(year_index) + kFirstYear != y) {
            y = static_cast<int>(year_index) + kFirstYear;
            mo = d = 1;
            h = mi = s = 0;
        }

        int next_month = next_bit(months_, mo);
        if (next_month < 0) {
            ++y;
            mo = d = 1;
            h = mi = s = 0;
            continue;
        }
        if (static_cast<unsigned>(next_month) != mo) {
            mo = static_cast<unsigned>(next_month);
            d = 1;
            h = mi = s = 0;
        }

        int next_day = next_bit(matching_days(year{y} / month{mo}), d);
        if (next_day < 0) {
            ++mo;
            d = 1;
            h = mi = s = 0;
            continue;
        }
        if (static_cast<unsigned>(next_day) != d) {
            d = static_cast<unsigned>(next_day);
            h = mi = s = 0;
        }

        int next_hour = next_bit(hours_, h);
        if (next_hour < 0) {
            ++d;
            h = mi = s = 0;
            continue;
        }
        if (static_cast<unsigned>(next_hour) != h) {
            h = static_cast<unsigned>(next_hour);
            mi = s = 0;
        }

        int next_minute = next_bit(minutes_, mi);
        if (next_minute < 0) {
            ++h;
            mi = s = 0;
            continue;
        }
        if (static_cast<unsigned>(next_minute) != mi) {
            mi = static_cast<unsigned>(next_minute);
            s = 0;
        }

        int next_second = next_bit(seconds_, s);
        if (next_second < 0) {
            ++mi;
            s = 0;
            continue;
        }
        return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{next_second};
    }
}

std::optional<sys_seconds> due_occurrence(const CronExpression& expression, system_clock::time_point now) {
    std::optional<sys_seconds> next = expression.next_after(now);
    if (next && *next - now < 2s) return next;
    return std::nullopt;
}

}  // namespace vyk::cron
