// Array: an immutable column of values of one DataType over shared buffers.
//
// Layout by type (the Arrow columnar format):
//   Null                 no buffers; every slot is null.
//   Boolean              validity bitmap, value bitmap.
//   fixed-width types    validity bitmap, values (little-endian, byte_width each).
//   Binary, Utf8         validity bitmap, int32 offsets (length + 1), value bytes.
//   Struct               validity bitmap, one child array per field.
// The validity bitmap may be absent (no nulls). `offset` counts slots into
// the buffers, so a slice shares every buffer; a struct's children are kept
// sliced to the struct's rows, and its own offset applies only to its bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "columnar/buffer.hpp"
#include "columnar/data_type.hpp"

namespace vyk::columnar {

class Array;
using ArrayRef = std::shared_ptr<const Array>;

class Array {
public:
    // Assembles an array from parts the caller has already checked. `buffers`
    // holds the values (or the value bitmap), or the offsets and the bytes.
    static ArrayRef make(DataType type, size_t length, BufferRef validity, std::vector<BufferRef> buffers,
                         std::vector<ArrayRef> children = {}, size_t offset = 0);

    const DataType& type() const { return type_; }
    TypeId type_id() const { return type_.id(); }
    size_t length() const { return length_; }
    size_t offset() const { return offset_; }
    size_t null_count() const { return null_count_; }
    const BufferRef& validity() const { return validity_; }
    const std::vector<BufferRef>& buffers() const { return buffers_; }
    const std::vector<ArrayRef>& children() const { return children_; }
    const ArrayRef& child(size_t i) const { return children_[i]; }

    bool is_null(size_t i) const {
        if (type_.id() == TypeId::Null) return true;
        return validity_ && !get_bit(validity_->data(), offset_ + i);
    }
    bool is_valid(size_t i) const { return !is_null(i); }

    // Fixed-width values, already advanced to this array's offset.
    template <class T>
    const T* values() const { return buffers_[0]->as<T>() + offset_; }
    template <class T>
    T value(size_t i) const { return values<T>()[i]; }
    bool bool_value(size_t i) const { return get_bit(buffers_[0]->data(), offset_ + i); }
    const int32_t* value_offsets() const { return buffers_[0]->as<int32_t>() + offset_; }
    std::string_view binary_value(size_t i) const {
        const int32_t* offsets = value_offsets();
        return {reinterpret_cast<const char*>(buffers_[1]->data()) + offsets[i], size_t(offsets[i + 1] - offsets[i])};
    }

    // A zero-copy view of `length` rows from `offset`; the caller keeps the
    // range inside the array.
    ArrayRef slice(size_t offset, size_t length) const;

    // The capacity of every buffer this array references, children included,
    // whether or not a slice uses all of it.
    size_t buffer_memory_size() const;

private:
    Array() = default;

    DataType type_;
    size_t length_ = 0;
    size_t offset_ = 0;
    size_t null_count_ = 0;
    BufferRef validity_;
    std::vector<BufferRef> buffers_;
    std::vector<ArrayRef> children_;
};

}  // namespace vyk::columnar
