/*
 * Encodes each SQL row as a one-row Arrow IPC stream and decodes lists of such values back into
 * one batch of a table's current schema. Column ids live in schema metadata as a comma list:
 * column_ids parses them, numbered_columns falls back to positions, and with_column_ids writes
 * them. StoredRowWriter encodes the schema message once and reuses its buffers for every row.
 * decode_stored_rows splits the values into runs of kRowsPerTask, has a RowDecoder map each row's
 * columns onto the table's fields, and concatenates the runs in order.
 */
#include "storage/stored_rows.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "columnar/builder.hpp"
#include "columnar/ipc/reader.hpp"
#include "columnar/ipc/writer.hpp"
#include "columnar/kernels/concat.hpp"
#include "util/thread_pool.hpp"

namespace vyk::sql {

using namespace columnar;

namespace {

std::optional<uint64_t> parse_id(std::string_view text) {
    uint64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Trailing text ("12a"), a sign or a leading space fails the parse. An empty item fails too,
    // which rejects ",1" and an empty id between commas.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

// The schema as its stored rows carry it.
Schema row_schema(const Schema& table) {
    // Rows carry only the ids: dropping the next id keeps a row's schema message unchanged when
    // only that counter moves.
    Metadata metadata = table.metadata();
    metadata.erase(std::string(kNextColumnIdKey));
    return Schema(table.fields(), std::move(metadata));
}

}  // namespace

std::optional<ColumnIds> column_ids(const Schema& schema) {
    const auto it = schema.metadata().find(std::string(kColumnIdsKey));
    if (it == schema.metadata().end()) return std::nullopt;
    ColumnIds numbered;
    std::string_view rest = it->second;  // empty for a table without columns
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::optional<uint64_t> id = parse_id(rest.substr(0, comma));
        if (!id) return std::nullopt;
        numbered.ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
        // A trailing comma, as in "1,2,", makes the list invalid.
        if (rest.empty()) return std::nullopt;
    }
    if (numbered.ids.size() != schema.num_fields()) return std::nullopt;
    // For example, ids {3,5} with a stored next of 4 give 6, and a missing or unparsable next also
    // gives 6. A table with no columns gets at least 1.
    const uint64_t above = numbered.ids.empty() ? 1 : *std::max_element(numbered.ids.begin(), numbered.ids.end()) + 1;
    const auto next = schema.metadata().find(std::string(kNextColumnIdKey));
    numbered.next = std::max(above, next == schema.metadata().end() ? 0 : parse_id(next->second).value_or(0));
    return numbered;
}

ColumnIds numbered_columns(const Schema& schema) {
    if (std::optional<ColumnIds> numbered = column_ids(schema)) return *std::move(numbered);
    ColumnIds by_position;
    for (size_t i = 0; i < schema.num_fields(); ++i) by_position.ids.push_back(i + 1);
    by_position.next = schema.num_fields() + 1;
    return by_position;
}

// Existing id keys are overwritten. Empty ids are written as an empty string, which column_ids
// reads back as zero ids.
Metadata with_column_ids(Metadata metadata, const ColumnIds& numbered) {
    std::string text;
    for (uint64_t id : numbered.ids) {
        if (!text.empty()) text += ',';
        text += std::to_string(id);
    }
    metadata[std::string(kColumnIdsKey)] = std::move(text);
    metadata[std::string(kNextColumnIdKey)] = std::to_string(numbered.next);
    return metadata;
}

StoredRowWriter::StoredRowWriter(SchemaRef schema)
    : schema_(std::move(schema)), schema_message_(ipc::encode_schema_message(row_schema(*schema_))) {}

Result<std::string> StoredRowWriter::encode(std::vector<ArrayRef> columns) {
    auto row = RecordBatch::make(schema_, std::move(columns));
    // The columnar error's text is carried inside a Storage error.
    if (!row) return fail(err::Storage{row.error().display()});
    std::string value;
    encode_row(**row, 0, value);
    return value;
}

void StoredRowWriter::encode_row(const RecordBatch& rows, size_t row, std::string& out) {
    out.clear();
    append_row(rows, row, out);
}

void StoredRowWriter::append_row(const RecordBatch& rows, size_t row, std::string& out) {
    // Only the one row at `row` is encoded. The message buffer is cleared first because the
    // encoder appends to it.
    batch_message_.clear();
    encoder_.append(rows, row, 1, batch_message_);
    const std::string_view end = ipc::end_of_stream_marker();
    // Reserving once lets the three appends grow `out` a single time.
    out.reserve(out.size() + schema_message_.size() + batch_message_.size() + end.size());
    out += schema_message_;
    out += batch_message_;
    out += end;
}

namespace {

// Rows decoded per task of the default pool.
constexpr size_t kRowsPerTask = 8192;

// For each field of the table's schema, the column of a row's own schema
// that fills it, or none (null).
using ColumnMap = std::vector<std::optional<size_t>>;

ColumnMap map_columns(const Schema& table, const Schema& row) {
    ColumnMap map(table.num_fields());
    // In a numbering table, a field takes the first row column with the same id and type. A field
    // whose type changed under the same id stays null.
    if (const std::optional<ColumnIds> table_ids = column_ids(table)) {
        const ColumnIds row_ids = numbered_columns(row);
        for (size_t i = 0; i < table.num_fields(); ++i) {
            // Rows without ids get position ids from numbered_columns, matching the table's first
            // ALTER.
            for (size_t j = 0; j < row.num_fields() && !map[i]; ++j) {
                if (row_ids.ids[j] == table_ids->ids[i] && row.field(j)->type() == table.field(i)->type()) map[i] = j;
            }
        }
        return map;
    }
    const bool same_width = table.num_fields() == row.num_fields();
    for (size_t i = 0; i < table.num_fields(); ++i) {
        const Field& field = *table.field(i);
        // Fast path: the same position with the same name and type.
        if (same_width && row.field(i)->name() == field.name() && row.field(i)->type() == field.type()) {
            map[i] = i;
            continue;
        }
        for (size_t j = 0; j < row.num_fields() && !map[i]; ++j) {
            if (row.field(j)->name() == field.name() && row.field(j)->type() == field.type()) map[i] = j;
        }
        // Last resort, only when widths agree: the same position with the same type under another
        // name, as after a rename.
        if (!map[i] && same_width && row.field(i)->type() == field.type()) map[i] = i;
    }
    return map;
}

Result<RecordBatchRef> first_batch(ipc::StreamReader& reader) {
    auto batch = reader.next();
    // A read error is reported as Serialization. A stream that ends before any batch gets its own
    // message.
    if (!batch) return fail(err::Serialization{"Arrow IPC batch error: " + batch.error().display()});
    if (!*batch) return fail(err::Serialization{"No batch in Arrow IPC stream"});
    return std::move(*batch);
}

// The columns of `table`'s fields over a run of stored values. Rows mostly
// share one schema message: while a row's is the same bytes as the row
// before, its batch is decoded straight onto the end of the columns of that
// schema (ipc::BatchAppender), and its schema and column map are reused. A
// run of rows under one schema makes one piece of each field, decoded row
// by row when the appender cannot build the schema; the pieces of a field
// are concatenated at the end.
class RowDecoder {
public:
    // pieces_ holds one list of arrays per table field. Every piece adds an entry to every list,
    // so all lists stay the same length.
    explicit RowDecoder(const Schema& table) : table_(table), pieces_(table.num_fields()) {}

    Status add(std::string_view value) {
        const size_t length = ipc::StreamReader::first_message_length(value);
        // Values are compared as raw bytes with the previous schema message. The view points into
        // the caller's values, which outlive the decoder within one decode call. A length of 0
        // sends the value to start_schema, where opening the reader reports the error.
        if (length == 0 || value.substr(0, length) != schema_message_) VYK_TRY(start_schema(value, length));
        // Without an appender, each row is decoded from where its schema message ends and becomes
        // a piece of one row.
        if (!appender_) {
            auto reader = ipc::StreamReader::resume(value, schema_end_, schema_);
            VYK_ASSIGN(RecordBatchRef batch, first_batch(reader));
            add_piece(batch->columns(), batch->num_rows());
            return {};
        }
        auto appended = appender_->append(value, schema_end_);
        if (!appended) return fail(err::Serialization{"Arrow IPC batch error: " + appended.error().display()});
        if (!*appended) return fail(err::Serialization{"No batch in Arrow IPC stream"});
        return {};
    }

    Result<std::vector<ArrayRef>> finish() {
        // Rows still held by the appender must become a piece before the columns are collected.
        VYK_TRY(finish_appended());
        std::vector<ArrayRef> columns;
        columns.reserve(pieces_.size());
        for (size_t i = 0; i < pieces_.size(); ++i) {
            // A field has no pieces only when no row was added; it becomes an empty array of its
            // type.
            if (pieces_[i].empty()) {
                columns.push_back(make_null_array(table_.field(i)->type(), 0));
                continue;
            }
            // A single piece is used as is, skipping concat.
            if (pieces_[i].size() == 1) {
                columns.push_back(std::move(pieces_[i][0]));
                continue;
            }
            auto column = concat(pieces_[i]);
            if (!column) return fail(err::Storage{"Failed to consolidate batches: " + column.error().display()});
            columns.push_back(std::move(*column));
        }
        return columns;
    }

    size_t rows() const { return rows_; }

private:
    Status start_schema(std::string_view value, size_t length) {
        // The previous schema's appended rows are made a piece first, so pieces keep row order.
        VYK_TRY(finish_appended());
        auto reader = ipc::StreamReader::open(value);
        if (!reader) return fail(err::Serialization{"Arrow IPC read error: " + reader.error().display()});
        schema_message_ = value.substr(0, length);
        // Later rows with identical schema bytes resume reading at this same offset.
        schema_end_ = reader->position();
        schema_ = reader->schema();
        map_ = map_columns(table_, *schema_);
        appender_.reset();
        // Schemas the appender cannot build leave appender_ empty, so add falls back to row-by-row
        // decoding.
        if (ipc::BatchAppender::supports(*schema_)) appender_.emplace(schema_);
        return {};
    }

    // Makes the rows appended so far a piece.
    Status finish_appended() {
        if (!appender_ || appender_->rows() == 0) return {};
        const size_t rows = appender_->rows();
        auto columns = appender_->finish();
        if (!columns) return fail(err::Storage{"Failed to consolidate batches: " + columns.error().display()});
        add_piece(*columns, rows);
        return {};
    }

    void add_piece(const std::vector<ArrayRef>& columns, size_t rows) {
        for (size_t i = 0; i < map_.size(); ++i) {
            // A field with no matching column gets a null array as long as the piece.
            pieces_[i].push_back(map_[i] ? columns[*map_[i]] : make_null_array(table_.field(i)->type(), rows));
        }
        rows_ += rows;
    }

    const Schema& table_;
    std::vector<std::vector<ArrayRef>> pieces_;
    std::string_view schema_message_;  // empty until a row was read
    size_t schema_end_ = 0;
    SchemaRef schema_;
    ColumnMap map_;
    std::optional<ipc::BatchAppender> appender_;
    size_t rows_ = 0;
};

struct DecodedRun {
    std::vector<ArrayRef> columns;
    size_t rows = 0;
};

Result<DecodedRun> decode_run(const Schema& schema, std::span<const std::string_view> values) {
    RowDecoder decoder(schema);
    for (std::string_view value : values) VYK_TRY(decoder.add(value));
    VYK_ASSIGN(std::vector<ArrayRef> columns, decoder.finish());
    return DecodedRun{std::move(columns), decoder.rows()};
}

}  // namespace

Result<RecordBatchRef> decode_stored_rows(const SchemaRef& schema, std::span<const std::string_view> values) {
    // The task count is rounded up: 20000 values give 3 tasks of 8192, 8192 and 3616. No values
    // still give one task, which decodes to an empty batch.
    const size_t tasks = std::max<size_t>(1, (values.size() + kRowsPerTask - 1) / kRowsPerTask);
    // Each task writes only its own slot, so workers share no result state.
    std::vector<std::optional<Result<DecodedRun>>> runs(tasks);
    auto run = [&](size_t task) {
        const size_t first = task * kRowsPerTask;
        runs[task].emplace(decode_run(*schema, values.subspan(first, std::min(kRowsPerTask, values.size() - first))));
    };
    auto pool = default_pool();
    // The pool is used only when there is one and more than one task; otherwise the tasks run
    // inline in order.
    if (pool && tasks > 1) {
        (*pool)->parallel_for(tasks, run);
    } else {
        for (size_t task = 0; task < tasks; ++task) run(task);
    }
    if (tasks == 1) {
        // A single run's columns make the batch directly, with no concat.
        VYK_ASSIGN(DecodedRun only, std::move(*runs[0]));
        return RecordBatch::make(schema, std::move(only.columns), only.rows);
    }
    std::vector<std::vector<ArrayRef>> pieces(schema->num_fields());
    size_t rows = 0;
    for (auto& result : runs) {
        // All tasks have finished by now. The first failing run in task order is the one reported.
        if (!*result) return fail(std::move(*result).error());
        DecodedRun& decoded = **result;
        // Appending pieces in task order keeps the rows in the order of `values`.
        for (size_t i = 0; i < pieces.size(); ++i) pieces[i].push_back(std::move(decoded.columns[i]));
        rows += decoded.rows;
    }
    std::vector<ArrayRef> columns;
    for (auto& field_pieces : pieces) {
        // Each field's pieces are joined into one array; a failure is reported as a Storage error.
        auto column = concat(field_pieces);
        if (!column) return fail(err::Storage{"Failed to consolidate batches: " + column.error().display()});
        columns.push_back(std::move(*column));
    }
    return RecordBatch::make(schema, std::move(columns), rows);
}

}  // namespace vyk::sql
