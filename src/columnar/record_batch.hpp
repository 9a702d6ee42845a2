// RecordBatch: a schema and one array per field, all of the same length.
//
// `make` is strict: one column per field, every column of the field's exact
// type and of the batch's row count, and no null in a non-nullable field.
// Batches are immutable and shared; slices and projections share arrays.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "columnar/array.hpp"
#include "common/error.hpp"

namespace vyk::columnar {

class RecordBatch;
using RecordBatchRef = std::shared_ptr<const RecordBatch>;

class RecordBatch {
public:
    // The row count comes from the columns; `row_count` is needed only for a
    // schema without fields (and must match the columns otherwise).
    static Result<RecordBatchRef> make(SchemaRef schema, std::vector<ArrayRef> columns,
                                       std::optional<size_t> row_count = std::nullopt);
    static RecordBatchRef empty(SchemaRef schema);

    const SchemaRef& schema() const { return schema_; }
    const std::vector<ArrayRef>& columns() const { return columns_; }
    const ArrayRef& column(size_t i) const { return columns_[i]; }
    size_t num_columns() const { return columns_.size(); }
    size_t num_rows() const { return num_rows_; }

    // A second batch sharing the schema and every column array.
    RecordBatchRef clone() const { return RecordBatchRef(new RecordBatch(schema_, columns_, num_rows_)); }
    // Rows [offset, offset + length), clamped to the batch.
    RecordBatchRef slice(size_t offset, size_t length) const;
    // The chosen columns in the given order, under a schema of their fields
    // with the schema metadata kept.
    Result<RecordBatchRef> project(const std::vector<size_t>& indices) const;
    // Sum of the columns' buffer_memory_size.
    size_t memory_size() const;

private:
    RecordBatch(SchemaRef schema, std::vector<ArrayRef> columns, size_t num_rows)
        : schema_(std::move(schema)), columns_(std::move(columns)), num_rows_(num_rows) {}

    SchemaRef schema_;
    std::vector<ArrayRef> columns_;
    size_t num_rows_;
};

// Record batches of one schema, which names the columns even when there is
// no batch: a query's answer, a materialized view's stored result.
struct RecordBatchList {
    SchemaRef schema;
    std::vector<RecordBatchRef> batches;
};

}  // namespace vyk::columnar
