/*
 * Builds the one-row, non-nullable Int64 count answer of data-changing and schema statements, and
 * repackages such an answer as a batch list carrying its batch's schema.
 */
#include "engine/sql/statement_result.hpp"

#include <cassert>

#include "columnar/builder.hpp"

namespace vyk::sql {

Result<Batches> count_result(std::string column, int64_t count) {
    columnar::PrimitiveBuilder<int64_t> values(columnar::TypeId::Int64);
    values.append(count);
    auto schema = columnar::make_schema({columnar::make_field(std::move(column), columnar::TypeId::Int64, false)});
    auto batch = columnar::RecordBatch::make(std::move(schema), {values.finish()});
    // A failure to build the batch becomes the answer's error.
    if (!batch) return fail(std::move(batch).error());
    return Batches{std::move(*batch)};
}

Result<columnar::RecordBatchList> with_count_schema(Result<Batches> counted) {
    if (!counted) return fail(std::move(counted).error());
    // A count_result answer is one batch, whose schema becomes the list's.
    assert(counted->size() == 1);
    columnar::SchemaRef schema = counted->front()->schema();
    return columnar::RecordBatchList{std::move(schema), *std::move(counted)};
}

}  // namespace vyk::sql
