// Concatenation of arrays of one type, and of record batches under a schema.
#pragma once

#include <vector>

#include "columnar/record_batch.hpp"

namespace vyk::columnar {

// `sizing` sizes the new buffers (buffer.hpp); a single array is answered
// as it is.
Result<ArrayRef> concat(const std::vector<ArrayRef>& arrays, BlockSizing sizing = BlockSizing::Pooled);
// Column i of the result is column i of every batch in order; each batch
// must have as many columns as the schema, of the schema's types.
Result<RecordBatchRef> concat_batches(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches,
                                      BlockSizing sizing = BlockSizing::Pooled);

}  // namespace vyk::columnar
