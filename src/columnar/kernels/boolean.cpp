#include "columnar/kernels/boolean.hpp"

#include "columnar/error.hpp"
#include "columnar/kernels/validity.hpp"

namespace vyk::columnar {
namespace {

Status check_boolean(const Array& array) {
    if (array.type_id() != TypeId::Boolean)
        return fail(invalid_argument("boolean kernel needs Boolean arrays, got " + array.type().name()));
    return {};
}

template <class Op>
Result<ArrayRef> bitwise(const Array& left, const Array& right, Op op) {
    VYK_TRY(check_boolean(left));
    VYK_TRY(check_boolean(right));
    if (left.length() != right.length())
        return fail(compute_error("Cannot perform bitwise operation on arrays of different length"));
    size_t n = left.length();
    BufferBuilder bits;
    bits.resize(bitmap_bytes(n));
    for (size_t i = 0; i < n; ++i)
        if (op(left.bool_value(i), right.bool_value(i))) set_bit(bits.data(), i);
    return Array::make(TypeId::Boolean, n, and_validity(left, right), {bits.finish()});
}

ArrayRef null_test(const Array& array, bool want_null) {
    size_t n = array.length();
    BufferBuilder bits;
    bits.resize(bitmap_bytes(n));
    for (size_t i = 0; i < n; ++i)
        if (array.is_null(i) == want_null) set_bit(bits.data(), i);
    return Array::make(TypeId::Boolean, n, nullptr, {bits.finish()});
}

}  // namespace

Result<ArrayRef> boolean_and(const Array& left, const Array& right) {
    return bitwise(left, right, [](bool a, bool b) { return a && b; });
}

Result<ArrayRef> boolean_or(const Array& left, const Array& right) {
    return bitwise(left, right, [](bool a, bool b) { return a || b; });
}

Result<ArrayRef> boolean_not(const Array& array) {
    VYK_TRY(check_boolean(array));
    size_t n = array.length();
    BufferBuilder bits;
    bits.resize(bitmap_bytes(n));
    for (size_t i = 0; i < n; ++i)
        if (!array.bool_value(i)) set_bit(bits.data(), i);
    return Array::make(TypeId::Boolean, n, copy_validity(array), {bits.finish()});
}

ArrayRef is_null(const Array& array) { return null_test(array, true); }
ArrayRef is_not_null(const Array& array) { return null_test(array, false); }

}  // namespace vyk::columnar
