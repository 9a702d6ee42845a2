// The key-value record batch: the two-column form in which key-value data
// meets the columnar tiers. Columns, in order: "key" (Binary, not nullable)
// and "value" (Binary, not nullable); the schema carries no metadata. Row i
// holds one key and its value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "columnar/record_batch.hpp"

namespace vyk::columnar {

using KvPairs = std::vector<std::pair<std::string, std::string>>;

// A fresh copy of the key-value schema.
SchemaRef kv_schema();
// The batch of the pairs in list order (empty pairs: a batch of no rows).
Result<RecordBatchRef> kv_batch_from_pairs(KvPairs pairs);
// A second batch sharing the schema and every column array.
RecordBatchRef clone_record_batch(const RecordBatch& batch);

}  // namespace vyk::columnar
