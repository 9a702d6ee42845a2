/*
 * Implements checked element-wise arithmetic. arithmetic validates the types and lengths, then
 * picks the element type through dispatch_fixed_width. Floats are computed over every row without
 * checks. Integers go row by row through checked_step, skipping rows that either side's validity
 * marks null, and the first failing row ends the call with an error built from its operands.
 */
#include "columnar/kernels/arithmetic.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "columnar/error.hpp"
#include "columnar/kernels/validity.hpp"
#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {
namespace {

// Gives the operator symbol for overflow messages. The "?" fallback covers values outside the
// enumerators.
const char* op_symbol(ArithmeticOp op) {
    switch (op) {
        case ArithmeticOp::Add: return "+";
        case ArithmeticOp::Subtract: return "-";
        case ArithmeticOp::Multiply: return "*";
        case ArithmeticOp::Divide: return "/";
        case ArithmeticOp::Remainder: return "%";
    }
    return "?";
}

template <class T>
EngineError overflow(T x, ArithmeticOp op, T y) {
    using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    return arrow_error("Arithmetic overflow: Overflow happened on: " + std::to_string(Wide(x)) + " " +
                       op_symbol(op) + " " + std::to_string(Wide(y)));
}

// One checked integer step; false when the row fails (the error is built by
// the caller from the operands).
template <class T>
bool checked_step(ArithmeticOp op, T x, T y, T& out, bool& by_zero) {
    switch (op) {
        case ArithmeticOp::Add: return !__builtin_add_overflow(x, y, &out);
        case ArithmeticOp::Subtract: return !__builtin_sub_overflow(x, y, &out);
        case ArithmeticOp::Multiply: return !__builtin_mul_overflow(x, y, &out);
        case ArithmeticOp::Divide:
        case ArithmeticOp::Remainder:
            if (y == 0) {
                by_zero = true;
                return false;
            }
            if constexpr (std::is_signed_v<T>) {
                if (x == std::numeric_limits<T>::min() && y == T(-1)) return false;
            }
            out = op == ArithmeticOp::Divide ? T(x / y) : T(x % y);
            return true;
    }
    return false;
}

template <class T>
Result<ArrayRef> integer_arithmetic(ArithmeticOp op, const Array& left, const Array& right) {
    size_t n = left.length();
    BufferRef validity = and_validity(left, right);
    const uint8_t* valid = validity ? validity->data() : nullptr;
    const T* x = left.values<T>();
    const T* y = right.values<T>();
    BufferBuilder values;
    // Null rows are skipped in the loop below, so their value slots keep whatever resize left
    // there.
    values.resize(n * sizeof(T));
    T* out = reinterpret_cast<T*>(values.data());
    for (size_t i = 0; i < n; ++i) {
        if (valid && !get_bit(valid, i)) continue;
        bool by_zero = false;
        if (!checked_step(op, x[i], y[i], out[i], by_zero))
            return fail(by_zero ? arrow_error("Divide by zero error") : overflow(x[i], op, y[i]));
    }
    return Array::make(left.type(), n, std::move(validity), {values.finish()});
}

template <class T>
ArrayRef float_arithmetic(ArithmeticOp op, const Array& left, const Array& right) {
    size_t n = left.length();
    const T* x = left.values<T>();
    const T* y = right.values<T>();
    BufferBuilder values;
    values.resize(n * sizeof(T));
    T* out = reinterpret_cast<T*>(values.data());
    switch (op) {
        case ArithmeticOp::Add: for (size_t i = 0; i < n; ++i) out[i] = x[i] + y[i]; break;
        case ArithmeticOp::Subtract: for (size_t i = 0; i < n; ++i) out[i] = x[i] - y[i]; break;
        case ArithmeticOp::Multiply: for (size_t i = 0; i < n; ++i) out[i] = x[i] * y[i]; break;
        case ArithmeticOp::Divide: for (size_t i = 0; i < n; ++i) out[i] = x[i] / y[i]; break;
        case ArithmeticOp::Remainder: for (size_t i = 0; i < n; ++i) out[i] = std::fmod(x[i], y[i]); break;
    }
    return Array::make(left.type(), n, and_validity(left, right), {values.finish()});
}

}  // namespace

Result<ArrayRef> arithmetic(ArithmeticOp op, const Array& left, const Array& right) {
    // Type equality is checked before length, and both before the numeric-type check, which
    // decides which error a caller sees.
    if (!(left.type() == right.type()))
        return fail(invalid_argument("Cannot perform arithmetic operation between array of type " +
                                     left.type().name() + " and array of type " + right.type().name()));
    if (left.length() != right.length())
        return fail(invalid_argument("Cannot perform binary operation on arrays of different length"));
    const DataType& type = left.type();
    if (!type.is_integer() && !type.is_floating())
        return fail(invalid_argument("Arithmetic not supported for type " + type.name()));
    // The lambda is instantiated for each fixed-width C type. The if constexpr selects float or
    // checked integer code at compile time.
    return dispatch_fixed_width(type.id(), [&]<class T>() -> Result<ArrayRef> {
        if constexpr (std::is_floating_point_v<T>)
            return float_arithmetic<T>(op, left, right);
        else
            return integer_arithmetic<T>(op, left, right);
    });
}

}  // namespace vyk::columnar
