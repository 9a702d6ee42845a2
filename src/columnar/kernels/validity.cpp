/*
 * Builds validity bitmaps for kernel results, rebased to bit 0. They come back as nullptr when no
 * nulls exist. and_validity falls back to copy_validity when one side has none; otherwise it ANDs
 * two rebased copies byte by byte.
 */
#include "columnar/kernels/validity.hpp"

namespace vyk::columnar {

BufferRef copy_validity(const Array& array) {
    if (array.null_count() == 0) return nullptr;
    BufferBuilder bits;
    bits.resize(bitmap_bytes(array.length()));
    if (array.validity()) copy_bits(array.validity()->data(), array.offset(), array.length(), bits.data());
    return bits.finish();  // a Null array stays all zero
}

BufferRef and_validity(const Array& a, const Array& b) {
    // A side with no nulls counts as all ones, so the result is the other side's validity, and it
    // is nullptr when both have none.
    if (a.null_count() == 0) return copy_validity(b);
    if (b.null_count() == 0) return copy_validity(a);
    BufferBuilder bits;
    bits.resize(bitmap_bytes(a.length()));
    // If either side has nulls but no buffer, the zeroed bitmap is kept and every row reads as
    // null.
    if (a.validity() && b.validity()) {
        copy_bits(a.validity()->data(), a.offset(), a.length(), bits.data());
        std::vector<uint8_t> other(bitmap_bytes(b.length()));
        copy_bits(b.validity()->data(), b.offset(), b.length(), other.data());
        for (size_t i = 0; i < bits.size(); ++i) bits.data()[i] &= other[i];
    }
    return bits.finish();
}

}  // namespace vyk::columnar
