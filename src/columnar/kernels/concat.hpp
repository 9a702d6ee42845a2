// Concatenation of arrays of one type, and of record batches under a schema.
#pragma once

#include <vector>

#include "columnar/record_batch.hpp"

namespace vyk::columnar {

Result<ArrayRef> concat(const std::vector<ArrayRef>& arrays);
// Column i of the result is column i of every batch in order; each batch
// must have as many columns as the schema, of the schema's types.
Result<RecordBatchRef> concat_batches(const SchemaRef& schema, const std::vector<RecordBatchRef>& batches);

}  // namespace vyk::columnar
