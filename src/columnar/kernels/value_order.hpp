// The order of single values that comparisons and sorting share: integers
// numerically, floats by the IEEE 754 total order (-inf < -0.0 < 0.0 < inf)
// with every NaN, whatever its sign bit or payload, one value above all the
// others and equal to itself, booleans false before true, and Binary/Utf8
// byte-wise with a proper prefix first.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace vyk::columnar {

inline int64_t total_order_key(double v) {
    if (std::isnan(v)) return std::numeric_limits<int64_t>::max();
    int64_t bits = std::bit_cast<int64_t>(v);
    return bits ^ int64_t(uint64_t(bits >> 63) >> 1);
}
inline int32_t total_order_key(float v) {
    if (std::isnan(v)) return std::numeric_limits<int32_t>::max();
    int32_t bits = std::bit_cast<int32_t>(v);
    return bits ^ int32_t(uint32_t(bits >> 31) >> 1);
}

template <class T>
int compare_values(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        auto x = total_order_key(a), y = total_order_key(b);
        return (x > y) - (x < y);
    } else {
        return (a > b) - (a < b);
    }
}

inline int compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return (c > 0) - (c < 0);
}

}  // namespace vyk::columnar
