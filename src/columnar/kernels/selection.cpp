/*
 * Copies chosen rows out of arrays and record batches. gather is the common core: it reads rows at
 * uint32 positions and rebuilds each kind of value from them. An optional bitmap turns single
 * output rows null. take first turns an index array into positions and a null-index bitmap through
 * index_rows. filter turns a Boolean predicate into the ascending positions of its true, valid
 * rows through filter_selection and selection_vector. The record-batch forms use one position list
 * for every column, and gather_batch may spread the columns over the default thread pool.
 */
#include "columnar/kernels/selection.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"
#include "columnar/type_dispatch.hpp"
#include "util/thread_pool.hpp"

namespace vyk::columnar {
namespace {

// A missing bitmap means every output row is kept.
bool row_valid(const uint8_t* row_validity, size_t k) { return !row_validity || get_bit(row_validity, k); }


BufferRef gather_validity(const Array& values, std::span<const uint32_t> rows, const uint8_t* row_validity) {
    // No validity buffer is built when neither the source nor the mask can produce a null.
    if (values.null_count() == 0 && !row_validity) return nullptr;
    BufferBuilder bits;
    bits.resize(bitmap_bytes(rows.size()));
    for (size_t k = 0; k < rows.size(); ++k)
        if (row_valid(row_validity, k) && values.is_valid(rows[k])) set_bit(bits.data(), k);
    return bits.finish();
}

ArrayRef gather_binary(const Array& values, std::span<const uint32_t> rows, const uint8_t* row_validity) {
    const int32_t* offsets = values.value_offsets();
    size_t bytes = 0;
    // A first pass sums the kept rows' lengths, so the data buffer is sized once.
    for (size_t k = 0; k < rows.size(); ++k)
        if (row_valid(row_validity, k)) bytes += size_t(offsets[rows[k] + 1] - offsets[rows[k]]);
    BufferBuilder out_offsets((rows.size() + 1) * sizeof(int32_t));
    BufferBuilder data(bytes);
    out_offsets.append_value(int32_t{0});
    for (size_t k = 0; k < rows.size(); ++k) {
        // Masked rows copy no bytes and repeat the previous offset: rows {2, 0} with output row 1
        // masked give offsets 0, len(2), len(2).
        if (row_valid(row_validity, k)) {
            auto value = values.binary_value(rows[k]);
            data.append(value.data(), value.size());
        }
        out_offsets.append_value(static_cast<int32_t>(data.size()));
    }
    return Array::make(values.type(), rows.size(), gather_validity(values, rows, row_validity),
                       {out_offsets.finish(), data.finish()});
}

}  // namespace

ArrayRef gather(const Array& values, std::span<const uint32_t> rows, const uint8_t* row_validity) {
    size_t n = rows.size();
    switch (values.type_id()) {
        case TypeId::Null:
            return make_null_array(values.type(), n);
        case TypeId::Boolean: {
            BufferBuilder bits;
            bits.resize(bitmap_bytes(n));
            for (size_t k = 0; k < n; ++k)
                if (row_valid(row_validity, k) && values.bool_value(rows[k])) set_bit(bits.data(), k);
            return Array::make(values.type(), n, gather_validity(values, rows, row_validity), {bits.finish()});
        }
        case TypeId::Binary:
        case TypeId::Utf8:
            return gather_binary(values, rows, row_validity);
        case TypeId::Struct: {
            std::vector<ArrayRef> children;
            // Children are gathered with the same positions and mask; the struct's own validity
            // combines both.
            for (const auto& child : values.children()) children.push_back(gather(*child, rows, row_validity));
            return Array::make(values.type(), n, gather_validity(values, rows, row_validity), {}, std::move(children));
        }
        default:
            return dispatch_fixed_width(values.type_id(), [&]<class T>() {
                BufferBuilder out;
                // Every slot is written below, so the buffer is left uninitialized.
                out.resize_uninitialized(n * sizeof(T));
                T* dst = reinterpret_cast<T*>(out.data());
                const T* src = values.values<T>();
                if (row_validity) {
                    // Masked rows store T{} instead of reading src, because index_rows leaves
                    // their position at 0 and an empty source has no row 0.
                    for (size_t k = 0; k < n; ++k) dst[k] = get_bit(row_validity, k) ? src[rows[k]] : T{};
                } else {
                    for (size_t k = 0; k < n; ++k) dst[k] = src[rows[k]];
                }
                return Array::make(values.type(), n, gather_validity(values, rows, row_validity), {out.finish()});
            });
    }
}

namespace {

// Checked row positions from an index array, with its validity at bit 0.
Result<std::vector<uint32_t>> index_rows(const Array& indices, size_t limit, BufferRef& validity) {
    if (!indices.type().is_integer())
        return fail(invalid_argument("take indices must be integers, got " + indices.type().name()));
    // Every position starts at 0, and null indices keep that 0; only the returned bitmap marks
    // them as null.
    std::vector<uint32_t> rows(indices.length());
    // Positions are uint32, so a source with more rows than uint32 can count cannot be indexed.
    if (limit > std::numeric_limits<uint32_t>::max())
        return fail(invalid_argument("take source has too many rows"));
    Status status = dispatch_fixed_width(indices.type_id(), [&]<class T>() -> Status {
        if constexpr (std::is_integral_v<T>) {
            const T* values = indices.values<T>();
            for (size_t k = 0; k < rows.size(); ++k) {
                if (indices.is_null(k)) continue;
                T index = values[k];
                // Negative and too-large indices both fail: with 5 rows, index 5 and index -1 are
                // both out of bounds.
                if (!std::in_range<uint32_t>(index) || size_t(index) >= limit)
                    return fail(compute_error("Array index out of bounds, cannot get item at index " +
                                              std::to_string(index) + " from " + std::to_string(limit) + " entries"));
                rows[k] = static_cast<uint32_t>(index);
            }
        }
        return {};  // float indices were refused above
    });
    VYK_TRY(status);
    // Cleared so that the out-parameter holds nothing when no index is null.
    validity = nullptr;
    if (indices.null_count() > 0) {
        BufferBuilder bits;
        bits.resize(bitmap_bytes(rows.size()));
        for (size_t k = 0; k < rows.size(); ++k)
            if (indices.is_valid(k)) set_bit(bits.data(), k);
        validity = bits.finish();
    }
    return rows;
}

}  // namespace

Result<std::vector<uint32_t>> filter_selection(const Array& predicate, size_t length) {
    if (predicate.type_id() != TypeId::Boolean)
        return fail(invalid_argument("filter predicate must be Boolean, got " + predicate.type().name()));
    if (predicate.length() != length)
        return fail(invalid_argument("filter predicate of length " + std::to_string(predicate.length()) +
                                     " does not match array of length " + std::to_string(length)));
    // Positions are uint32, so longer sources are refused.
    if (length > std::numeric_limits<uint32_t>::max()) return fail(invalid_argument("filter source too long"));
    return selection_vector(predicate);
}

std::vector<uint32_t> selection_vector(const Array& predicate) {
    size_t n = predicate.length();
    std::vector<uint32_t> rows;
    rows.reserve(n);
    const uint8_t* values = predicate.buffers()[0]->data();
    const uint8_t* validity = predicate.validity() ? predicate.validity()->data() : nullptr;
    // The bitmaps are read from offset() on, so a sliced predicate's first row is position 0.
    size_t offset = predicate.offset();
    // 64 rows at a time: the word of rows that are true and valid, then its
    // set bits in ascending order.
    for (size_t base = 0; base < n; base += 64) {
        size_t count = std::min<size_t>(64, n - base);
        uint64_t word = load_bits(values, offset + base, count);
        if (validity) word &= load_bits(validity, offset + base, count);
        while (word) {
            // countr_zero finds the lowest set bit and word &= word - 1 clears it: word 0b1010 at
            // base 64 pushes 65, then 67.
            rows.push_back(static_cast<uint32_t>(base + std::countr_zero(word)));
            word &= word - 1;
        }
    }
    return rows;
}

Result<ArrayRef> take(const Array& values, const Array& indices) {
    BufferRef validity;
    VYK_ASSIGN(auto rows, index_rows(indices, values.length(), validity));
    // The mask exists only when some index is null.
    return gather(values, rows, validity ? validity->data() : nullptr);
}

Result<RecordBatchRef> take_record_batch(const RecordBatch& batch, const Array& indices) {
    BufferRef validity;
    VYK_ASSIGN(auto rows, index_rows(indices, batch.num_rows(), validity));
    std::vector<ArrayRef> columns;
    // Every column uses the same positions and mask, and the batch gets one row per index.
    for (const auto& column : batch.columns()) columns.push_back(gather(*column, rows, validity ? validity->data() : nullptr));
    return RecordBatch::make(batch.schema(), std::move(columns), rows.size());
}

Result<ArrayRef> filter(const Array& values, const Array& predicate) {
    VYK_ASSIGN(auto rows, filter_selection(predicate, values.length()));
    return gather(values, rows);
}

Result<RecordBatchRef> filter_record_batch(const RecordBatch& batch, const Array& predicate) {
    VYK_ASSIGN(auto rows, filter_selection(predicate, batch.num_rows()));
    std::vector<ArrayRef> columns;
    for (const auto& column : batch.columns()) columns.push_back(gather(*column, rows));
    return RecordBatch::make(batch.schema(), std::move(columns), rows.size());
}

Result<RecordBatchRef> gather_batch(const RecordBatch& batch, std::span<const uint32_t> rows) {
    // Below this many values a column is gathered faster than a task starts.
    constexpr size_t kParallelValues = 1 << 16;
    std::vector<ArrayRef> columns(batch.num_columns());
    // columns is sized in advance, so each task writes only its own slot.
    auto gather_column = [&](size_t c) { columns[c] = gather(*batch.column(c), rows); };
    auto pool = default_pool();
    // Tasks are per column, so a single column or a short row list stays on this thread.
    if (pool && columns.size() > 1 && rows.size() >= kParallelValues)
        (*pool)->parallel_for(columns.size(), gather_column);
    else
        for (size_t c = 0; c < columns.size(); ++c) gather_column(c);
    return RecordBatch::make(batch.schema(), std::move(columns), rows.size());
}

}  // namespace vyk::columnar
