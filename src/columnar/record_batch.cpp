/*
 * Implements construction and views of RecordBatch. make checks every column against the schema,
 * and empty builds zero-length columns. slice and project wrap the existing column arrays in new
 * batches, and memory_size sums the buffer sizes. Each batch comes from the private constructor
 * and is handed out as a shared pointer to const.
 */
#include "columnar/record_batch.hpp"

#include <algorithm>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"

namespace vyk::columnar {

Result<RecordBatchRef> RecordBatch::make(SchemaRef schema, std::vector<ArrayRef> columns,
                                         std::optional<size_t> row_count) {
    const auto& fields = schema->fields();
    if (columns.size() != fields.size())
        return fail(invalid_argument("number of columns(" + std::to_string(columns.size()) +
                                     ") must match number of fields(" + std::to_string(fields.size()) +
                                     ") in schema"));
    // With no columns, the row count cannot be taken from columns[0], so it must be given;
    // columns[0] below is read only when columns exist.
    if (columns.empty() && !row_count)
        return fail(invalid_argument("must either specify a row count or at least one column"));
    // A given row_count takes precedence and every column must match it; for example, row_count 5
    // with a 4-row column fails the length check.
    size_t rows = row_count ? *row_count : columns[0]->length();
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto& field = *fields[i];
        // The checks run column by column, so the first column that fails decides which error is
        // reported.
        if (!(columns[i]->type() == field.type()))
            return fail(invalid_argument("column types must match schema types, expected " + field.type().name() +
                                         " but found " + columns[i]->type().name() + " at column index " +
                                         std::to_string(i)));
        if (columns[i]->length() != rows)
            return fail(invalid_argument("all columns in a record batch must have the same length"));
        if (!field.nullable() && columns[i]->null_count() > 0)
            return fail(invalid_argument("Column '" + field.name() +
                                         "' is declared as non-nullable but contains null values"));
    }
    return RecordBatchRef(new RecordBatch(std::move(schema), std::move(columns), rows));
}

RecordBatchRef RecordBatch::empty(SchemaRef schema) {
    std::vector<ArrayRef> columns;
    // Each field gets a zero-length array of its type, so the batch keeps one column per field
    // even with no rows.
    for (const auto& field : schema->fields()) columns.push_back(make_null_array(field->type(), 0));
    return RecordBatchRef(new RecordBatch(std::move(schema), std::move(columns), 0));
}

RecordBatchRef RecordBatch::slice(size_t offset, size_t length) const {
    // Offset is clamped first so that num_rows_ - offset cannot wrap; 10 rows with offset 12 and
    // length 5 become offset 10 and length 0.
    offset = std::min(offset, num_rows_);
    length = std::min(length, num_rows_ - offset);
    std::vector<ArrayRef> columns;
    columns.reserve(columns_.size());
    for (const auto& column : columns_) columns.push_back(column->slice(offset, length));
    return RecordBatchRef(new RecordBatch(schema_, std::move(columns), length));
}

Result<RecordBatchRef> RecordBatch::project(const std::vector<size_t>& indices) const {
    std::vector<FieldRef> fields;
    std::vector<ArrayRef> columns;
    // Indices may repeat, which yields the same column twice.
    for (size_t i : indices) {
        if (i >= columns_.size())
            return fail(invalid_argument("project index " + std::to_string(i) + " out of bounds, max field " +
                                         std::to_string(columns_.size())));
        fields.push_back(schema_->field(i));
        columns.push_back(columns_[i]);
    }
    return RecordBatchRef(new RecordBatch(make_schema(std::move(fields), schema_->metadata()), std::move(columns),
                                          num_rows_));
}

size_t RecordBatch::memory_size() const {
    size_t size = 0;
    for (const auto& column : columns_) size += column->buffer_memory_size();
    return size;
}

}  // namespace vyk::columnar
