/*
 * Builds column arrays and zero-copy slices over shared buffers, recomputing the null count for
 * each new view.
 */
#include "columnar/array.hpp"

namespace vyk::columnar {

ArrayRef Array::make(DataType type, size_t length, BufferRef validity, std::vector<BufferRef> buffers,
                     std::vector<ArrayRef> children, size_t offset) {
    std::shared_ptr<Array> array(new Array());
    array->type_ = std::move(type);
    array->length_ = length;
    array->offset_ = offset;
    array->buffers_ = std::move(buffers);
    array->children_ = std::move(children);
    if (array->type_.id() == TypeId::Null) {
        array->null_count_ = length;
    } else if (validity) {
        // Nulls are counted over this view's slots only. With no nulls the bitmap is dropped so
        // is_null skips it; for example, length 4 with 4 set bits keeps no validity.
        array->null_count_ = length - count_set_bits(validity->data(), offset, length);
        if (array->null_count_ > 0) array->validity_ = std::move(validity);
    }
    return array;
}

ArrayRef Array::slice(size_t offset, size_t length) const {
    std::vector<ArrayRef> children;
    children.reserve(children_.size());
    // Children are sliced by the same relative range, so each child starts from its own offset
    // rather than from the parent's.
    for (const auto& child : children_) children.push_back(child->slice(offset, length));
    return make(type_, length, validity_, buffers_, std::move(children), offset_ + offset);
}

size_t Array::buffer_memory_size() const {
    size_t size = validity_ ? validity_->capacity() : 0;
    for (const auto& buffer : buffers_) size += buffer->capacity();
    for (const auto& child : children_) size += child->buffer_memory_size();
    return size;
}

}  // namespace vyk::columnar
