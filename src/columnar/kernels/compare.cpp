/*
 * Compares two arrays row by row, or an array against one scalar, and packs the answers into a
 * Boolean array. Both entry points check types with check_comparable and pick a pair of per-row
 * accessors for the kind of value. They hand these to compare_loop, which switches on the operator
 * once and lets pack_bits call the chosen test on every row. Fixed-width values pass through
 * order_key, so floats compare by their total-order keys. The result takes its validity from both
 * inputs, or from the array alone when the other side is a non-null scalar.
 */
#include "columnar/kernels/compare.hpp"

#include <type_traits>

#include "columnar/error.hpp"
#include "columnar/kernels/validity.hpp"
#include "columnar/kernels/value_order.hpp"
#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {
namespace {

// The result bits of `test(i)` for rows 0..n-1.
template <class Test>
BufferRef pack_bits(size_t n, Test test) {
    // Whole bytes are written while eight rows remain, then the last n % 8 rows one bit at a time:
    // for n = 10, rows 0-7 fill byte 0 and rows 8-9 go into byte 1.
    BufferBuilder bits;
    bits.resize(bitmap_bytes(n));
    uint8_t* out = bits.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint8_t byte = 0;
        for (size_t k = 0; k < 8; ++k) byte |= uint8_t(test(i + k)) << k;
        out[i >> 3] = byte;
    }
    // The tail only sets bits, so it relies on resize leaving the buffer clear.
    for (; i < n; ++i)
        if (test(i)) set_bit(out, i);
    return bits.finish();
}

// Runs one loop per operator over values in a form where the C++
// operators give the value order (floats by their total-order keys).
template <class X, class Y>
BufferRef compare_loop(CompareOp op, size_t n, X x, Y y) {
    // The switch runs once per call, so no row test carries a branch on the operator.
    switch (op) {
        case CompareOp::Eq: return pack_bits(n, [&](size_t i) { return x(i) == y(i); });
        case CompareOp::NotEq: return pack_bits(n, [&](size_t i) { return x(i) != y(i); });
        case CompareOp::Lt: return pack_bits(n, [&](size_t i) { return x(i) < y(i); });
        case CompareOp::LtEq: return pack_bits(n, [&](size_t i) { return x(i) <= y(i); });
        case CompareOp::Gt: return pack_bits(n, [&](size_t i) { return x(i) > y(i); });
        case CompareOp::GtEq: return pack_bits(n, [&](size_t i) { return x(i) >= y(i); });
    }
    return nullptr;
}

template <class T>
auto order_key(T v) {
    // Other types already order correctly under the C++ operators and pass through unchanged.
    if constexpr (std::is_floating_point_v<T>) return total_order_key(v);
    else return v;
}


// The two types must be equal under DataType's ==, not just share a type id; Struct is refused
// even when both sides match.
Status check_comparable(const Array& left, const DataType& right) {
    if (!(left.type() == right))
        return fail(invalid_argument("Invalid comparison operation: " + left.type().name() + " " + right.name()));
    if (left.type_id() == TypeId::Struct)
        return fail(invalid_argument("Comparison not supported for type " + left.type().name()));
    return {};
}

}  // namespace

// Eq and NotEq give the same answer with swapped operands, so they come back unchanged.
CompareOp flip(CompareOp op) {
    switch (op) {
        case CompareOp::Lt: return CompareOp::Gt;
        case CompareOp::LtEq: return CompareOp::GtEq;
        case CompareOp::Gt: return CompareOp::Lt;
        case CompareOp::GtEq: return CompareOp::LtEq;
        default: return op;
    }
}

Result<ArrayRef> compare(CompareOp op, const Array& left, const Array& right) {
    VYK_TRY(check_comparable(left, right.type()));
    if (left.length() != right.length())
        return fail(invalid_argument("Cannot compare arrays of different lengths, got " +
                                     std::to_string(left.length()) + " vs " + std::to_string(right.length())));
    size_t n = left.length();
    BufferRef bits;
    switch (left.type_id()) {
        case TypeId::Null:
            // Null arrays have no values; both sides read the same constant, so the bits depend
            // only on the operator.
            bits = compare_loop(op, n, [](size_t) { return 0; }, [](size_t) { return 0; });
            break;
        case TypeId::Boolean:
            // Widening to int makes the operators order false before true.
            bits = compare_loop(op, n, [&](size_t i) { return int(left.bool_value(i)); },
                                [&](size_t i) { return int(right.bool_value(i)); });
            break;
        case TypeId::Binary:
        case TypeId::Utf8:
            bits = compare_loop(op, n, [&](size_t i) { return left.binary_value(i); },
                                [&](size_t i) { return right.binary_value(i); });
            break;
        default:
            bits = dispatch_fixed_width(left.type_id(), [&]<class T>() {
                const T* x = left.values<T>();
                const T* y = right.values<T>();
                return compare_loop(op, n, [x](size_t i) { return order_key(x[i]); },
                                    [y](size_t i) { return order_key(y[i]); });
            });
    }
    // A row is valid only where both inputs are valid.
    return Array::make(TypeId::Boolean, n, and_validity(left, right), {std::move(bits)});
}

Result<ArrayRef> compare_scalar(CompareOp op, const Array& left, const Scalar& right) {
    VYK_TRY(check_comparable(left, right.type));
    size_t n = left.length();
    // A null scalar or a Null-typed array gives an all-null result without reading any value.
    if (right.is_null() || left.type_id() == TypeId::Null) return make_null_array(TypeId::Boolean, n);
    // Fails when the scalar's stored alternative does not fit its type, for example an
    // integer-typed scalar holding a double.
    auto mismatch = [&] { return fail(invalid_argument("scalar value does not match its type " + right.type.name())); };
    BufferRef bits;
    switch (left.type_id()) {
        case TypeId::Boolean: {
            const bool* value = std::get_if<bool>(&right.value);
            if (!value) return mismatch();
            int y = *value;
            bits = compare_loop(op, n, [&](size_t i) { return int(left.bool_value(i)); }, [y](size_t) { return y; });
            break;
        }
        case TypeId::Binary:
        case TypeId::Utf8: {
            const std::string* value = std::get_if<std::string>(&right.value);
            if (!value) return mismatch();
            std::string_view y = *value;
            bits = compare_loop(op, n, [&](size_t i) { return left.binary_value(i); }, [y](size_t) { return y; });
            break;
        }
        default: {
            Result<BufferRef> typed = dispatch_fixed_width(left.type_id(), [&]<class T>() -> Result<BufferRef> {
                T y;
                // The double is narrowed to T, so a 4-byte float column is compared with the
                // scalar rounded to float.
                if constexpr (std::is_floating_point_v<T>) {
                    const double* value = std::get_if<double>(&right.value);
                    if (!value) return mismatch();
                    y = static_cast<T>(*value);
                } else if constexpr (std::is_signed_v<T>) {
                    const int64_t* value = std::get_if<int64_t>(&right.value);
                    // std::in_range rejects a value that T cannot hold instead of wrapping it: an
                    // Int32 column against 2^40 fails with the mismatch error.
                    if (!value || !std::in_range<T>(*value)) return mismatch();
                    y = static_cast<T>(*value);
                } else {
                    const uint64_t* value = std::get_if<uint64_t>(&right.value);
                    if (!value || !std::in_range<T>(*value)) return mismatch();
                    y = static_cast<T>(*value);
                }
                const T* x = left.values<T>();
                auto key = order_key(y);
                return compare_loop(op, n, [x](size_t i) { return order_key(x[i]); },
                                    [key](size_t) { return key; });
            });
            VYK_ASSIGN(bits, std::move(typed));
        }
    }
    // The scalar is non-null here, so only the array's own nulls make result rows null.
    return Array::make(TypeId::Boolean, n, copy_validity(left), {std::move(bits)});
}

}  // namespace vyk::columnar
