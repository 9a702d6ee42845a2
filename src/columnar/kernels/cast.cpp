/*
 * Implements cast by choosing a conversion from the source and target types. Numeric and date
 * conversions build fixed-width arrays row by row. There, a value that cannot be represented
 * becomes a null row rather than an error. Conversions to text go through BinaryBuilder, and
 * unsupported pairs fail with a cast error.
 */
#include "columnar/kernels/cast.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"
#include "columnar/kernels/display.hpp"
#include "columnar/type_dispatch.hpp"
#include "util/utf8.hpp"

namespace vyk::columnar {
namespace {

bool is_numeric(const DataType& type) { return type.is_integer() || type.is_floating(); }

template <class To, class From>
std::optional<To> convert(From v) {
    if constexpr (std::is_floating_point_v<To>) {
        // Conversion to floating point is a plain static_cast, so large integers may round.
        return static_cast<To>(v);
    } else if constexpr (std::is_floating_point_v<From>) {
        // NaN becomes null. Other values truncate toward zero before the range check.
        if (std::isnan(v)) return std::nullopt;
        From truncated = std::trunc(v);
        // 2^digits bounds are exact in floating point; compare against them.
        From lower = std::is_signed_v<To> ? -std::ldexp(From(1), std::numeric_limits<To>::digits) : From(0);
        From upper = std::ldexp(From(1), std::numeric_limits<To>::digits);
        if (truncated < lower || truncated >= upper) return std::nullopt;
        return static_cast<To>(truncated);
    } else {
        // Between integers, std::in_range rejects values the target cannot hold, such as 300 to
        // uint8, and those rows become null.
        if (std::in_range<To>(v)) return static_cast<To>(v);
        return std::nullopt;
    }
}

template <class To, class Read>
ArrayRef build_fixed(const DataType& to, const Array& array, Read read) {
    PrimitiveBuilder<To> builder(to, array.length());
    for (size_t i = 0; i < array.length(); ++i)
        builder.append_optional(array.is_null(i) ? std::nullopt : read(i));
    return builder.finish();
}

ArrayRef numeric_to_numeric(const Array& array, const DataType& to) {
    return dispatch_fixed_width(array.type_id(), [&]<class From>() {
        // Nested dispatch instantiates one conversion per pair of source and target C types.
        return dispatch_fixed_width(to.id(), [&]<class To>() {
            return build_fixed<To>(to, array, [&](size_t i) { return convert<To>(array.value<From>(i)); });
        });
    });
}

ArrayRef boolean_to_numeric(const Array& array, const DataType& to) {
    return dispatch_fixed_width(to.id(), [&]<class To>() {
        // true becomes 1 and false becomes 0 in the target type.
        return build_fixed<To>(to, array, [&](size_t i) { return std::optional<To>(array.bool_value(i)); });
    });
}

ArrayRef numeric_to_boolean(const Array& array) {
    return dispatch_fixed_width(array.type_id(), [&]<class From>() {
        BooleanBuilder builder(array.length());
        for (size_t i = 0; i < array.length(); ++i)
            array.is_null(i) ? builder.append_null() : builder.append(array.value<From>(i) != From(0));
        return builder.finish();
    });
}

ArrayRef date_to_date(const Array& array, const DataType& to) {
    constexpr int64_t kMillisPerDay = 86400000;
    if (to.id() == TypeId::Date64)
        return build_fixed<int64_t>(to, array, [&](size_t i) {
            return std::optional<int64_t>(int64_t(array.value<int32_t>(i)) * kMillisPerDay);
        });
    return build_fixed<int32_t>(to, array, [&](size_t i) {
        int64_t ms = array.value<int64_t>(i);
        // Floor division, so instants before the epoch fall on the previous day. -1 ms gives 0 - 1
        // = -1, while -86400000 ms divides exactly to -1 with no adjustment.
        int64_t days = ms / kMillisPerDay - (ms % kMillisPerDay < 0);
        // Day counts outside int32 become null.
        return convert<int32_t>(days);
    });
}

Result<ArrayRef> to_text(const Array& array, const DataType& to) {
    BinaryBuilder builder(to, array.length(), 1024);
    for (size_t i = 0; i < array.length(); ++i) {
        if (array.is_null(i)) {
            builder.append_null();
        } else if (array.type_id() == TypeId::Binary && to.id() == TypeId::Utf8) {
            auto bytes = array.binary_value(i);
            // Binary to Utf8 keeps only valid UTF-8. Invalid bytes give a null row.
            is_valid_utf8(bytes) ? builder.append(bytes) : builder.append_null();
        } else if (array.type_id() == TypeId::Utf8) {
            builder.append(array.binary_value(i));
        } else {
            // Other types are rendered with format_value, the same text the display code shows.
            builder.append(format_value(array, i));
        }
    }
    return builder.finish();
}

}  // namespace

Result<ArrayRef> cast(const ArrayRef& array, const DataType& to) {
    const DataType& from = array->type();
    // An identical type returns the input array itself, with no copy.
    if (from == to) return array;
    if (from.id() == TypeId::Null) return make_null_array(to, array->length());
    if (is_numeric(from) && is_numeric(to)) return numeric_to_numeric(*array, to);
    if (from.id() == TypeId::Boolean && is_numeric(to)) return boolean_to_numeric(*array, to);
    if (is_numeric(from) && to.id() == TypeId::Boolean) return numeric_to_boolean(*array);
    bool from_date = from.id() == TypeId::Date32 || from.id() == TypeId::Date64;
    bool to_date = to.id() == TypeId::Date32 || to.id() == TypeId::Date64;
    if (from_date && to_date) return date_to_date(*array, to);
    // Any non-Struct source can go to Utf8. Binary as a target accepts only Utf8 input.
    if (to.id() == TypeId::Utf8 && from.id() != TypeId::Struct) return to_text(*array, to);
    if (to.id() == TypeId::Binary && from.id() == TypeId::Utf8) return to_text(*array, to);
    return fail(cast_error("Casting from " + from.name() + " to " + to.name() + " not supported"));
}

}  // namespace vyk::columnar
