// UTC instants as "YYYY-MM-DD HH:MM:SS" text, for readable test tables.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace vyk::cron {

// Reads the six numbers in order and builds a UTC instant by calendar arithmetic, so "2024-02-29
// 00:00:00" lands on the leap day.
inline std::chrono::sys_seconds at(const std::string& text) {
    using namespace std::chrono;
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(text.c_str(), "%d-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s);
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Flooring to whole days splits any instant into date and time of day. An empty optional prints as
// "none", the end marker that the search tables use.
inline std::string text_of(std::optional<std::chrono::sys_seconds> instant) {
    using namespace std::chrono;
    if (!instant) return "none";
    sys_days day = floor<days>(*instant);
    year_month_day date{day};
    hh_mm_ss time{*instant - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return buf;
}

}  // namespace vyk::cron
