/*
 * Turns appended values into immutable arrays, and builds whole arrays at once. Each builder keeps
 * its values in BufferBuilders beside a ValidityBuilder, whose length is the row count. finish
 * reads that count first and then finishes every buffer, which leaves the builder empty for reuse.
 * Bitmaps grow through resize, so new bits start at zero and only set bits are ever written.
 */
#include "columnar/builder.hpp"

#include <limits>

#include "columnar/error.hpp"
#include "columnar/type_dispatch.hpp"

namespace vyk::columnar {

void ValidityBuilder::append(bool valid) {
    // Grows one byte each time the rows pass a multiple of 8: with 8 rows the bitmap holds 1 byte,
    // and row 8 needs bitmap_bytes(9) = 2. Because the growth is zeroed, a null row needs no
    // clear_bit.
    if (bitmap_bytes(length_ + 1) > bits_.size()) bits_.resize(bitmap_bytes(length_ + 1));
    if (valid)
        set_bit(bits_.data(), length_);
    else
        ++nulls_;
    ++length_;
}

BufferRef ValidityBuilder::finish() {
    // Read before the counts are reset. The bitmap is finished even when nothing is null, so the
    // builder starts empty; a null result then means every row is valid.
    bool any_null = nulls_ > 0;
    length_ = nulls_ = 0;
    auto bits = bits_.finish();
    return any_null ? bits : nullptr;
}

void BooleanBuilder::append(bool value) {
    // The row index comes from the validity length, so the value bit must be set before
    // validity_.append advances it.
    size_t i = validity_.length();
    if (bitmap_bytes(i + 1) > bits_.size()) bits_.resize(bitmap_bytes(i + 1));
    if (value) set_bit(bits_.data(), i);
    validity_.append(true);
}

void BooleanBuilder::append_null() {
    size_t i = validity_.length();
    // A null row grows the value bitmap too and leaves its bit zero, so both bitmaps cover the
    // same rows.
    if (bitmap_bytes(i + 1) > bits_.size()) bits_.resize(bitmap_bytes(i + 1));
    validity_.append(false);
}

ArrayRef BooleanBuilder::finish() {
    // Taken before validity_.finish resets the length to zero.
    size_t n = validity_.length();
    return Array::make(TypeId::Boolean, n, validity_.finish(), {bits_.finish()});
}

BinaryBuilder::BinaryBuilder(DataType type, size_t item_capacity, size_t data_capacity) : type_(std::move(type)) {
    // One more offset than items: n rows need n+1 offsets, starting at 0.
    offsets_.reserve((item_capacity + 1) * sizeof(int32_t));
    data_.reserve(data_capacity);
    validity_.reserve(item_capacity);
}

void BinaryBuilder::push_offset() {
    // The leading 0 is written lazily, on the first append or at finish. After finish offsets_ is
    // empty again, so a reused builder writes a new one.
    if (offsets_.size() == 0) offsets_.append_value(int32_t{0});
}

void BinaryBuilder::append(std::string_view value) {
    push_offset();
    data_.append(value.data(), value.size());
    // Wraps only past 2 GiB; finish reports it.
    offsets_.append_value(static_cast<int32_t>(std::min<size_t>(data_.size(), std::numeric_limits<int32_t>::max())));
    validity_.append(true);
}

void BinaryBuilder::append_null() {
    push_offset();
    // A null row repeats the previous end offset, so it spans zero bytes.
    offsets_.append_value(static_cast<int32_t>(std::min<size_t>(data_.size(), std::numeric_limits<int32_t>::max())));
    validity_.append(false);
}

Result<ArrayRef> BinaryBuilder::finish() {
    push_offset();
    size_t n = validity_.length();
    // Checked before data_.finish resets the size. All three buffers are finished even on
    // overflow, so the builder is empty again.
    bool overflow = data_.size() > size_t(std::numeric_limits<int32_t>::max());
    auto validity = validity_.finish();
    auto offsets = offsets_.finish();
    auto data = data_.finish();
    if (overflow) return fail(invalid_argument("byte array offset overflow"));
    return Array::make(type_, n, std::move(validity), {std::move(offsets), std::move(data)});
}

Result<ArrayRef> make_struct_array(const DataType& type, std::vector<ArrayRef> children, BufferRef validity) {
    const auto& fields = type.fields();
    if (type.id() != TypeId::Struct || fields.size() != children.size() || children.empty())
        return fail(invalid_argument("struct array needs one child per field of a struct type"));
    // The row count comes from the first child, which is why an empty child list is rejected
    // above.
    size_t length = children[0]->length();
    for (size_t i = 0; i < children.size(); ++i) {
        if (!(children[i]->type() == fields[i]->type()))
            return fail(invalid_argument("struct child " + fields[i]->name() + " has type " +
                                         children[i]->type().name() + ", expected " +
                                         fields[i]->type().name()));
        if (children[i]->length() != length)
            return fail(invalid_argument("struct children have different lengths"));
    }
    // Needs one bit per row, so 10 rows need at least 2 bytes.
    if (validity && validity->size() < bitmap_bytes(length))
        return fail(invalid_argument("struct validity bitmap too short"));
    return Array::make(type, length, std::move(validity), {}, std::move(children));
}

ArrayRef make_null_array(const DataType& type, size_t length) {
    // A Null array carries no validity or value buffers.
    if (type.id() == TypeId::Null) return Array::make(type, length, nullptr, {});
    // An all-zero validity bitmap makes every row null. For example, Int32 with 10 rows gets 2
    // validity bytes and 40 zeroed value bytes.
    auto validity = Buffer::zeroed(bitmap_bytes(length));
    switch (type.id()) {
        case TypeId::Boolean:
            return Array::make(type, length, validity, {Buffer::zeroed(bitmap_bytes(length))});
        case TypeId::Binary:
        case TypeId::Utf8:
            // length + 1 zero offsets make every row empty over an empty data buffer.
            return Array::make(type, length, validity, {Buffer::zeroed((length + 1) * sizeof(int32_t)), Buffer::zeroed(0)});
        case TypeId::Struct: {
            std::vector<ArrayRef> children;
            // Children are all-null as well, each at the struct's length.
            for (const auto& field : type.fields()) children.push_back(make_null_array(field->type(), length));
            return Array::make(type, length, validity, {}, std::move(children));
        }
        default:
            return Array::make(type, length, validity, {Buffer::zeroed(length * type.byte_width())});
    }
}

namespace {

template <class T>
Result<ArrayRef> repeat_fixed(const DataType& type, T value, size_t length) {
    BufferBuilder values(length * sizeof(T));
    for (size_t i = 0; i < length; ++i) values.append_value(value);
    // Every row is valid, so no validity bitmap is attached.
    return Array::make(type, length, nullptr, {values.finish()});
}

EngineError scalar_mismatch(const Scalar& scalar) {
    return invalid_argument("scalar value does not match its type " + scalar.type.name());
}

}  // namespace

Result<ArrayRef> make_repeated_array(const Scalar& scalar, size_t length) {
    const DataType& type = scalar.type;
    if (scalar.is_null()) return make_null_array(type, length);
    if (type.id() == TypeId::Boolean) {
        const bool* value = std::get_if<bool>(&scalar.value);
        if (!value) return fail(scalar_mismatch(scalar));
        BufferBuilder bits;
        bits.resize(bitmap_bytes(length));
        // Fills whole bytes, so bits past length in the last byte are set too.
        if (*value) std::memset(bits.data(), 0xff, bits.size());
        return Array::make(type, length, nullptr, {bits.finish()});
    }
    if (type.is_binary_like()) {
        const std::string* value = std::get_if<std::string>(&scalar.value);
        if (!value) return fail(scalar_mismatch(scalar));
        BinaryBuilder builder(type, length, value->size() * length);
        for (size_t i = 0; i < length; ++i) builder.append(*value);
        return builder.finish();
    }
    // A non-null scalar cannot fill a Struct or Null array.
    if (type.id() == TypeId::Struct || type.id() == TypeId::Null) return fail(scalar_mismatch(scalar));
    return dispatch_fixed_width(type.id(), [&]<class T>() -> Result<ArrayRef> {
        if constexpr (std::is_floating_point_v<T>) {
            const double* value = std::get_if<double>(&scalar.value);
            if (!value) return fail(scalar_mismatch(scalar));
            return repeat_fixed<T>(type, static_cast<T>(*value), length);
        } else if constexpr (std::is_signed_v<T>) {
            const int64_t* value = std::get_if<int64_t>(&scalar.value);
            // The range is checked before the narrowing cast: an Int8 scalar of 300 exceeds 127
            // and fails.
            if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
                return fail(scalar_mismatch(scalar));
            return repeat_fixed<T>(type, static_cast<T>(*value), length);
        } else {
            const uint64_t* value = std::get_if<uint64_t>(&scalar.value);
            // An unsigned value has only an upper bound to check.
            if (!value || *value > std::numeric_limits<T>::max()) return fail(scalar_mismatch(scalar));
            return repeat_fixed<T>(type, static_cast<T>(*value), length);
        }
    });
}

}  // namespace vyk::columnar
