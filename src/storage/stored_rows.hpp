// Stored SQL rows. Each row of a SQL table is the value of one key in one of
// the table's storage tables: an Arrow IPC stream of the schema message (the
// table's schema as the row was written, schema metadata included), one
// record batch message of exactly one row, and the end-of-stream marker.
// The key is the row's first value (row_key, sql/dml/literal_columns.hpp).
//
// A row keeps the schema it was written with: ALTER TABLE rewrites no row.
// Reading rows back under the table's current schema therefore matches each
// field of that schema to a column of the row (`decode_stored_rows`):
//  - a row written under the very same fields maps position by position;
//  - otherwise a field takes the row's column of the same name and type
//    (the columns after an added or dropped column); failing that, the
//    column at the same position when the row has as many columns as the
//    schema has fields and that column has the field's type (a renamed
//    column); failing that, the field is null in that row.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/ipc/writer.hpp"
#include "columnar/record_batch.hpp"
#include "common/error.hpp"

namespace vyk::sql {

// Encodes rows of one schema; the schema message is encoded once, and the
// encoder's working memory serves every row.
class StoredRowWriter {
public:
    explicit StoredRowWriter(columnar::SchemaRef schema);

    const columnar::SchemaRef& schema() const { return schema_; }

    // The stored value of the one-row batch of `columns` (one array of one
    // element per field). Storage with the columnar library's message when
    // the columns do not make a batch of the schema.
    Result<std::string> encode(std::vector<columnar::ArrayRef> columns);

    // Replaces `out` with the stored value of row `row` of `rows`, a batch
    // of this writer's schema.
    void encode_row(const columnar::RecordBatch& rows, size_t row, std::string& out);

private:
    columnar::SchemaRef schema_;
    std::string schema_message_;
    columnar::ipc::BatchMessageEncoder encoder_;
    std::string batch_message_;  // the row being encoded
};

// The first record batch of each stored value, in order, matched to the
// fields of `schema` (see the file comment), as one batch of `schema`; an
// empty list gives an empty batch. Fails with Serialization "Arrow IPC read
// error: {}" when a value's first message is not a schema, "Arrow IPC batch
// error: {}" when a later message up to the first batch is bad, and "No
// batch in Arrow IPC stream" when the stream ends before a batch.
Result<columnar::RecordBatchRef> decode_stored_rows(const columnar::SchemaRef& schema,
                                                    std::span<const std::string_view> values);

}  // namespace vyk::sql
