// What a statement answers: a list of record batches. A query answers its
// non-empty batches in the order its root operator produced them; a
// data-changing or schema statement answers one batch of one row and one
// non-nullable Int64 column ("rows_inserted", "rows_updated",
// "rows_deleted" or "rows_affected") holding its count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"

namespace vyk::sql {

using Batches = std::vector<columnar::RecordBatchRef>;

Result<Batches> count_result(std::string column, int64_t count);

// The answer of a schema statement and of a view statement: "rows_affected" 1.
inline Result<Batches> rows_affected_result() { return count_result("rows_affected", 1); }

// A count answer (or its error) with the schema of its one batch.
Result<columnar::RecordBatchList> with_count_schema(Result<Batches> counted);

}  // namespace vyk::sql
