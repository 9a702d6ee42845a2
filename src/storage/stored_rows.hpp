// Stored SQL rows. Each row of a SQL table is the value of one key in one of
// the table's storage tables: an Arrow IPC stream of the schema message (the
// table's schema as the row was written, schema metadata included), one
// record batch message of exactly one row, and the end-of-stream marker.
// The key is the row's first value (row_key, sql/dml/literal_columns.hpp).
//
// A row keeps the schema it was written with: ALTER TABLE rewrites no row.
// Reading rows back under the table's current schema therefore matches each
// field of that schema to a column of the row (`decode_stored_rows`). A
// table that was ever altered numbers its columns (below), and the rows
// written since carry the ids in their own schema: a field takes the row's
// column of the same id and type, else it is null in that row. A row
// without ids in such a table was written before the table's first ALTER,
// when its columns stood in the order that ALTER numbered them: its column
// at position p has the id p + 1. A row of a table that numbers no columns
// is matched by name and type, failing that by position when the widths
// agree and the types match, failing that null (a row of the table's own
// layout, as every row of a table never altered has, maps position by
// position).
#pragma once

#include <optional>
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
// the next added column takes. A table has none until its first ALTER TABLE
// that changes its columns: that one numbers the columns it finds from 1 by
// position, and the table keeps ids from then on. ADD COLUMN takes the next
// id, RENAME COLUMN keeps the id and DROP COLUMN removes it for good, so a
// dropped column's values never reappear under a column added later,
// whatever its name. Stored rows carry only "vyk_column_ids"; the next id
// is the table's alone.
inline constexpr std::string_view kColumnIdsKey = "vyk_column_ids";
inline constexpr std::string_view kNextColumnIdKey = "vyk_next_column_id";

struct ColumnIds {
    std::vector<uint64_t> ids;  // one per field, in field order
    uint64_t next = 1;          // above every id

    bool operator==(const ColumnIds&) const = default;
};

// The ids of the schema's fields, or nullopt when it numbers no columns (no
// ids, or not one valid id per field). A next id that is missing, bad or
// not above every id is taken as one above the largest id.
std::optional<ColumnIds> column_ids(const columnar::Schema& schema);

// The schema's ids when it has them, else its columns numbered by position
// from 1: the ids that a table's first ALTER gives, and those of the
// columns of a row written before it.
ColumnIds numbered_columns(const columnar::Schema& schema);

// `metadata` with the column ids set.
columnar::Metadata with_column_ids(columnar::Metadata metadata, const ColumnIds& ids);

// Encodes rows of one table's schema. The schema message, which carries the
// schema metadata except the next column id, is encoded once, and the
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
