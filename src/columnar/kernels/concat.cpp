/*
 * Joins arrays of one type end to end into newly built buffers. concat checks that every input has
 * the first one's type and sums the lengths. It returns a lone input as it is, and otherwise
 * builds the combined validity once through concat_validity. It then copies values by kind:
 * Boolean bit by bit, Binary and Utf8 through concat_binary with rebased offsets, Struct by
 * concatenating each child, and fixed-width types by copying byte ranges. concat_batches runs
 * concat on each column across the batches.
 */
#include "columnar/kernels/concat.hpp"

#include <limits>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"

namespace vyk::columnar {
namespace {

BufferRef concat_validity(const std::vector<ArrayRef>& arrays, size_t total, BlockSizing sizing) {
    bool any_null = false;
    for (const auto& a : arrays) any_null |= a->null_count() > 0;
    // No input has nulls, so the result gets no validity buffer and every row is valid.
    if (!any_null) return nullptr;
    BufferBuilder bits(bitmap_bytes(total), sizing);
    bits.resize(bitmap_bytes(total));
    // `at` keeps counting across arrays, so each array's rows start right after the previous
    // one's.
    size_t at = 0;
    for (const auto& a : arrays)
        for (size_t i = 0; i < a->length(); ++i, ++at)
            if (a->is_valid(i)) set_bit(bits.data(), at);
    return bits.finish();
}

Result<ArrayRef> concat_binary(const std::vector<ArrayRef>& arrays, size_t total, BufferRef validity,
                               BlockSizing sizing) {
    size_t bytes = 0;
    for (const auto& a : arrays) {
        const int32_t* offsets = a->value_offsets();
        // Only the byte range that the array's offsets cover is counted, so a slice whose first
        // offset is not 0 copies just its own values.
        bytes += size_t(offsets[a->length()] - offsets[0]);
    }
    // Offsets are int32, so a total above INT32_MAX bytes cannot be addressed, and the call fails
    // before any copy.
    if (bytes > size_t(std::numeric_limits<int32_t>::max()))
        return fail(invalid_argument("offset overflow concatenating " + arrays[0]->type().name() + " arrays"));
    BufferBuilder offsets_out((total + 1) * sizeof(int32_t), sizing);
    BufferBuilder data(bytes, sizing);
    offsets_out.append_value(int32_t{0});
    for (const auto& a : arrays) {
        const int32_t* offsets = a->value_offsets();
        // Rebases this array's offsets onto the end of the data written so far: with 5 bytes
        // written and offsets {3, 5, 9}, shift is 2 and the appended offsets are 7 and 11.
        int32_t shift = static_cast<int32_t>(data.size()) - offsets[0];
        for (size_t i = 1; i <= a->length(); ++i) offsets_out.append_value(offsets[i] + shift);
        data.append(a->buffers()[1]->data() + offsets[0], size_t(offsets[a->length()] - offsets[0]));
    }
    return Array::make(arrays[0]->type(), total, std::move(validity), {offsets_out.finish(), data.finish()});
}

}  // namespace

Result<ArrayRef> concat(const std::vector<ArrayRef>& arrays, BlockSizing sizing) {
    if (arrays.empty()) return fail(compute_error("concat requires input of at least one array"));
    const DataType& type = arrays[0]->type();
    size_t total = 0;
    for (const auto& a : arrays) {
        if (!(a->type() == type))
            return fail(invalid_argument("It is not possible to concatenate arrays of different data types."));
        total += a->length();
    }
    if (arrays.size() == 1) return arrays[0];
    BufferRef validity = concat_validity(arrays, total, sizing);
    switch (type.id()) {
        case TypeId::Null:
            return make_null_array(type, total);
        case TypeId::Boolean: {
            BufferBuilder bits(bitmap_bytes(total), sizing);
            bits.resize(bitmap_bytes(total));
            size_t at = 0;
            for (const auto& a : arrays)
                for (size_t i = 0; i < a->length(); ++i, ++at)
                    if (a->bool_value(i)) set_bit(bits.data(), at);
            return Array::make(type, total, std::move(validity), {bits.finish()});
        }
        case TypeId::Binary:
        case TypeId::Utf8:
            return concat_binary(arrays, total, std::move(validity), sizing);
        case TypeId::Struct: {
            std::vector<ArrayRef> children;
            // Each field's parts are joined by a recursive call; the struct's own validity is
            // built separately from the children's.
            for (size_t c = 0; c < type.fields().size(); ++c) {
                std::vector<ArrayRef> parts;
                for (const auto& a : arrays) parts.push_back(a->child(c));
                VYK_ASSIGN(auto child, concat(parts, sizing));
                children.push_back(std::move(child));
            }
            return Array::make(type, total, std::move(validity), {}, std::move(children));
        }
        default: {
            size_t width = type.byte_width();
            BufferBuilder values(total * width, sizing);
            // offset() * width skips to the array's first row inside its value buffer.
            for (const auto& a : arrays) values.append(a->buffers()[0]->data() + a->offset() * width, a->length() * width);
            return Array::make(type, total, std::move(validity), {values.finish()});
        }
    }
}

Result<RecordBatchRef> concat_batches(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches,
                                      BlockSizing sizing) {
    // With no batches the result is an empty batch of the schema rather than an error.
    if (batches.empty()) return RecordBatch::empty(schema);
    size_t rows = 0;
    for (const auto& batch : batches) {
        // A batch with the wrong column count fails; the pointer difference gives its index for
        // the message.
        if (batch->num_columns() != schema->num_fields())
            return fail(invalid_argument("batches[" + std::to_string(&batch - batches.data()) + "] column count " +
                                         std::to_string(batch->num_columns()) + " does not match schema field count " +
                                         std::to_string(schema->num_fields())));
        rows += batch->num_rows();
    }
    std::vector<ArrayRef> columns;
    for (size_t c = 0; c < schema->num_fields(); ++c) {
        std::vector<ArrayRef> parts;
        for (const auto& batch : batches) parts.push_back(batch->column(c));
        // concat fails on the first column whose types differ across the batches.
        VYK_ASSIGN(auto column, concat(parts, sizing));
        columns.push_back(std::move(column));
    }
    return RecordBatch::make(schema, std::move(columns), rows);
}

}  // namespace vyk::columnar
