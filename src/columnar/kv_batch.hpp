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

// One batch of the rows of every batch in list order: an empty key-value
// batch for no batches, the batch itself for one. Batches whose schemas
// differ (fields or metadata) fail with Schema "Cannot merge batches with
// different schemas".
Result<RecordBatchRef> merge_batches(std::vector<RecordBatchRef> batches);
// The rows ordered by the first column, ascending with nulls first. Rows of
// equal key keep their order, so the last of them is the latest written.
Result<RecordBatchRef> sort_batch_by_key(const RecordBatch& batch);
// Copies of the rows of a key-value batch in row order, a null reading as
// empty bytes. A batch with no rows gives none whatever its columns; else it
// needs exactly two Binary columns (Schema errors otherwise).
Result<KvPairs> kv_batch_to_pairs(const RecordBatch& batch);

}  // namespace vyk::columnar
