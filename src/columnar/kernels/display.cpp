/*
 * Turns one value of an array into text. format_value switches on the type and hands each value to
 * a helper. Dates and times go through civil_from_days, with floor_div and floor_mod splitting
 * ticks so that values before the epoch still land on the right day. Floats go through
 * std::to_chars, binary values through hex digits, and structs through one recursive call per
 * field.
 */
#include "columnar/kernels/display.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {
namespace {

template <class T>
std::string format_float(T v) {
    // NaN and the infinities get fixed text before to_chars runs.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, v).ptr;
    std::string out(text, end);
    // The shortest form of a whole number has neither '.' nor 'e', so 1.0 prints "1" and becomes
    // "1.0"; 1e-7 already has an 'e' and stays as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Traced for days = 0: era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1, month 1
    // and year 369 + 1600 + 1 = 1970.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = unsigned(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so mp 10 and 11 are January and February, which fall in the
    // following year; that is why the next line adds (month <= 2).
    month = mp < 10 ? mp + 3 : mp - 9;
    year = int64_t(yoe) + era * 400 + (month <= 2);
}

std::string format_date(int64_t days) {
    int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
    return text;
}

// Rounds toward negative infinity: floor_div(-1, 86400) is -1, where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// The non-negative remainder that goes with floor_div, without overflow.
int64_t floor_mod(int64_t a, int64_t b) { return (a % b + b) % b; }

// `ticks` of 1/`per_second` seconds since the epoch.
std::string format_datetime(int64_t ticks, int64_t per_second, int digits) {
    // For ticks = -1 at 1000 per second: seconds is -1, fraction 999, days -1 and in_day 86399,
    // printed as 1969-12-31T23:59:59.999.
    int64_t seconds = floor_div(ticks, per_second);
    int64_t fraction = floor_mod(ticks, per_second);
    int64_t days = floor_div(seconds, 86400);
    int64_t in_day = floor_mod(seconds, 86400);
    char text[64];
    std::snprintf(text, sizeof text, "T%02d:%02d:%02d", int(in_day / 3600), int(in_day / 60 % 60), int(in_day % 60));
    std::string out = format_date(days) + text;
    if (fraction != 0) {
        // The fraction is zero-padded to `digits`, so 5 at three digits prints .005.
        std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(fraction));
        out += text;
    }
    return out;
}

std::string format_timestamp(const DataType& type, int64_t v) {
    // The unit's integer value indexes both tables, so unit 1 gives 1000 ticks per second and
    // three fraction digits; the tables must keep the same order.
    static const int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
    static const int kDigits[] = {0, 3, 6, 9};
    auto unit = static_cast<size_t>(type.unit());
    return format_datetime(v, kPerSecond[unit], kDigits[unit]) + (type.zone() ? "Z" : "");
}

std::string format_hex(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace

std::string format_value(const Array& array, size_t i) {
    // A null row gives the empty string before the type is looked at.
    if (array.is_null(i)) return "";
    const DataType& type = array.type();
    switch (type.id()) {
        case TypeId::Boolean: return array.bool_value(i) ? "true" : "false";
        case TypeId::Utf8: return std::string(array.binary_value(i));
        case TypeId::Binary: return format_hex(array.binary_value(i));
        case TypeId::Date32: return format_date(array.value<int32_t>(i));
        case TypeId::Date64: return format_datetime(array.value<int64_t>(i), 1000, 3);
        case TypeId::Timestamp: return format_timestamp(type, array.value<int64_t>(i));
        case TypeId::Struct: {
            std::string out = "{";
            for (size_t c = 0; c < array.children().size(); ++c) {
                if (c) out += ", ";
                // Each field shows its child's row i, so a null child value shows as nothing after
                // the colon.
                out += type.fields()[c]->name() + ": " + format_value(*array.child(c), i);
            }
            return out + "}";
        }
        default:
            return dispatch_fixed_width(type.id(), [&]<class T>() -> std::string {
                if constexpr (std::is_floating_point_v<T>)
                    return format_float(array.value<T>(i));
                else
                    return std::to_string(array.value<T>(i));
            });
    }
}

}  // namespace vyk::columnar
