/*
 * Implements Boolean kernels. kleene computes three-valued AND or OR 64 rows at a time by loading
 * value and validity words from both sides, combining them with bit masks, and writing whole
 * 8-byte words into buffers given slack. NOT flips each value and copies the validity. The null
 * tests produce null-free bitmaps.
 */
#include "columnar/kernels/boolean.hpp"

#include <algorithm>
#include <cstring>

#include "columnar/error.hpp"
#include "columnar/kernels/validity.hpp"

namespace vyk::columnar {
namespace {

Status check_boolean(const Array& array) {
    if (array.type_id() != TypeId::Boolean)
        return fail(invalid_argument("boolean kernel needs Boolean arrays, got " + array.type().name()));
    return {};
}

// Three-valued AND (`is_and`) or OR. With v the values and m the validity
// of each side, AND is valid where both are valid or either is a valid
// false, OR where both are valid or either is a valid true.
Result<ArrayRef> kleene(const Array& left, const Array& right, bool is_and) {
    VYK_TRY(check_boolean(left));
    VYK_TRY(check_boolean(right));
    if (left.length() != right.length())
        return fail(compute_error("Cannot perform bitwise operation on arrays of different length"));
    size_t n = left.length();
    BufferBuilder values, validity;
    // Each chunk writes a full 8-byte word even when fewer rows remain, so 8 bytes of slack are
    // added and trimmed after the loop. For n = 10 the bitmap is 2 bytes, but the chunk writes
    // bytes 0 through 7.
    values.resize(bitmap_bytes(n) + 8);
    validity.resize(bitmap_bytes(n) + 8);
    const uint8_t* lv = left.buffers()[0]->data();
    const uint8_t* rv = right.buffers()[0]->data();
    const uint8_t* lm = left.validity() ? left.validity()->data() : nullptr;
    const uint8_t* rm = right.validity() ? right.validity()->data() : nullptr;
    bool any_null = false;
    for (size_t base = 0; base < n; base += 64) {
        size_t count = std::min<size_t>(64, n - base);
        // The mask keeps only the rows of this chunk: count 10 gives 0x3FF. 64 is special-cased
        // because shifting a 64-bit value by 64 is undefined.
        uint64_t full = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        uint64_t a = load_bits(lv, left.offset() + base, count);
        uint64_t b = load_bits(rv, right.offset() + base, count);
        // A side without a bitmap is treated as all valid.
        uint64_t am = lm ? load_bits(lm, left.offset() + base, count) : full;
        uint64_t bm = rm ? load_bits(rm, right.offset() + base, count) : full;
        uint64_t value, valid;
        if (is_and) {
            // A valid false on either side decides AND, so the result is valid there even if the
            // other side is null.
            valid = (am & bm) | (am & ~a) | (bm & ~b);
            // The value is true only where both sides are valid and true.
            value = a & b & am & bm;
        } else {
            // A valid true on either side decides OR.
            valid = (am & bm) | (am & a) | (bm & b);
            value = ((a & am) | (b & bm));
        }
        // ~a and ~b set bits past count, so valid is masked back to this chunk's rows.
        valid &= full;
        any_null |= valid != full;
        std::memcpy(values.data() + base / 8, &value, 8);
        std::memcpy(validity.data() + base / 8, &valid, 8);
    }
    values.resize(bitmap_bytes(n));
    validity.resize(bitmap_bytes(n));
    // The validity buffer is dropped when every row is valid.
    return Array::make(TypeId::Boolean, n, any_null ? validity.finish() : nullptr, {values.finish()});
}

// Null rows are tested with is_null one at a time, and the result never has nulls.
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
    return kleene(left, right, true);
}

Result<ArrayRef> boolean_or(const Array& left, const Array& right) {
    return kleene(left, right, false);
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
