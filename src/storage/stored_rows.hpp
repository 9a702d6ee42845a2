// Stored SQL rows. Each row of a SQL table is the value of one key in one of
// the table's storage tables: an Arrow IPC stream of the schema message (the
// table's schema as the row was written, schema metadata included), one
// record batch message of exactly one row, and the end-of-stream marker.
// The key is the row's first value (row_key, sql/dml/literal_columns.hpp).
//
// A row keeps the schema it was written with: ALTER TABLE rewrites no row.
// Reading rows back under the table's current schema therefore matches each
// field of that schema to a column of the row (`decode_stored_rows`). A
// table's schema metadata gives each column a stable id (below), which the
// rows carry in their own schema: a field takes the row's column of the same
// id, else it is null in that row. A row or table without ids (written
// before tables had them) is matched by name and type, failing that by
// position when the widths agree and the types match, failing that null.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/ipc/writer.hpp"
#include "columnar/record_batch.hpp"
#include "common/error.hpp"

namespace vyk::sql {

// Column ids: the schema metadata "vyk_column_ids" lists one id per field in
// field order (decimal, comma-separated), "vyk_next_column_id" the id that
// the next added column takes. CREATE TABLE numbers its columns from 1, ADD
// COLUMN takes the next id, RENAME COLUMN keeps the id and DROP COLUMN
// removes it for good, so a dropped column's values never reappear under a
// column added later, whatever its name.
inline constexpr std::string_view kColumnIdsKey = "vyk_column_ids";
inline constexpr std::string_view kNextColumnIdKey = "vyk_next_column_id";

// The ids of the schema's fields; empty when it has none, or not one valid
// id per field.
std::vector<uint64_t> column_ids(const columnar::Schema& schema);

// The id the schema's next added column takes (1 for a schema without ids).
uint64_t next_column_id(const columnar::Schema& schema);

// `metadata` with the column ids set.
columnar::Metadata with_column_ids(columnar::Metadata metadata, const std::vector<uint64_t>& ids, uint64_t next);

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

    // encode_row appending to `out`.
    void append_row(const columnar::RecordBatch& rows, size_t row, std::string& out);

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
