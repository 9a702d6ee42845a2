#include "columnar/kernels/compare.hpp"

#include "columnar/error.hpp"
#include "columnar/kernels/validity.hpp"
#include "columnar/kernels/value_order.hpp"
#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {
namespace {

bool holds(CompareOp op, int order) {
    switch (op) {
        case CompareOp::Eq: return order == 0;
        case CompareOp::NotEq: return order != 0;
        case CompareOp::Lt: return order < 0;
        case CompareOp::LtEq: return order <= 0;
        case CompareOp::Gt: return order > 0;
        case CompareOp::GtEq: return order >= 0;
    }
    return false;
}

// Fills the result bits from a three-way comparison of row i.
template <class Order>
ArrayRef compare_rows(CompareOp op, const Array& left, const Array& right, Order order) {
    size_t n = left.length();
    BufferBuilder bits;
    bits.resize(bitmap_bytes(n));
    for (size_t i = 0; i < n; ++i)
        if (holds(op, order(i))) set_bit(bits.data(), i);
    return Array::make(TypeId::Boolean, n, and_validity(left, right), {bits.finish()});
}

}  // namespace

Result<ArrayRef> compare(CompareOp op, const Array& left, const Array& right) {
    if (!(left.type() == right.type()))
        return fail(invalid_argument("Invalid comparison operation: " + left.type().name() + " " +
                                     right.type().name()));
    if (left.length() != right.length())
        return fail(invalid_argument("Cannot compare arrays of different lengths, got " +
                                     std::to_string(left.length()) + " vs " + std::to_string(right.length())));
    switch (left.type_id()) {
        case TypeId::Struct:
            return fail(invalid_argument("Comparison not supported for type " + left.type().name()));
        case TypeId::Null:
            return compare_rows(op, left, right, [](size_t) { return 0; });
        case TypeId::Boolean:
            return compare_rows(op, left, right, [&](size_t i) {
                return compare_values<int>(left.bool_value(i), right.bool_value(i));
            });
        case TypeId::Binary:
        case TypeId::Utf8:
            return compare_rows(op, left, right, [&](size_t i) {
                return compare_bytes(left.binary_value(i), right.binary_value(i));
            });
        default:
            return dispatch_fixed_width(left.type_id(), [&]<class T>() {
                const T* x = left.values<T>();
                const T* y = right.values<T>();
                return compare_rows(op, left, right, [&](size_t i) { return compare_values(x[i], y[i]); });
            });
    }
}

}  // namespace vyk::columnar
