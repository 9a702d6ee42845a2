// Feeds arbitrary bytes to the cron-expression parser. Any input must give an
// expression or an error; an expression parsed is searched from a fixed
// instant until its occurrences run out or a bounded number have been found,
// and each occurrence must lie strictly after the one before it, within
// 1970-2100, and be named again by a search from one second before it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cron/cron_expression.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono;
    using vyk::cron::CronExpression;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = CronExpression::parse(text);
    if (!parsed) {
        if (parsed.error().display().empty()) std::abort();
        return 0;
    }
    constexpr sys_seconds kLimit = sys_days{year{vyk::cron::kLastYear} / December / 31} + 86399s;
    sys_seconds previous = sys_days{year{2024} / February / 28} + 23h + 59min + 30s;
    for (int i = 0; i < 64; ++i) {
        auto next = parsed->next_after(previous);
        if (!next) break;
        if (*next <= previous || *next > kLimit) std::abort();
        if (parsed->next_after(*next - 1s) != next) std::abort();
        previous = *next;
    }
    return 0;
}
