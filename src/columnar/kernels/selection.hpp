// Row selection. `take` gathers rows by index (a null index gives a null
// row; an index past the end fails); `filter` keeps the rows where a Boolean
// predicate is true (null counts as false). Both work on every type and keep
// the source's nulls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "columnar/record_batch.hpp"

namespace vyk::columnar {

// `indices` is an integer array (UInt32, UInt64, Int32 or Int64).
Result<ArrayRef> take(const Array& values, const Array& indices);
Result<RecordBatchRef> take_record_batch(const RecordBatch& batch, const Array& indices);

Result<ArrayRef> filter(const Array& values, const Array& predicate);
Result<RecordBatchRef> filter_record_batch(const RecordBatch& batch, const Array& predicate);

// The positions of the rows where a Boolean array is true and valid, in
// ascending order: the selection vector of a filter.
std::vector<uint32_t> selection_vector(const Array& predicate);
// The same, after checking that the predicate is Boolean and `length` rows
// long, as `filter` does.
Result<std::vector<uint32_t>> filter_selection(const Array& predicate, size_t length);

// Rows at the positions of `rows`, which the caller keeps in range; a row
// whose bit in `row_validity` (bit 0 first, may be null) is clear gives null.
ArrayRef gather(const Array& values, std::span<const uint32_t> rows, const uint8_t* row_validity = nullptr);

// The rows at the positions of `rows` in every column of the batch, under
// its schema. Large batches gather their columns in parallel on the
// default pool, one task per column.
Result<RecordBatchRef> gather_batch(const RecordBatch& batch, std::span<const uint32_t> rows);

}  // namespace vyk::columnar
