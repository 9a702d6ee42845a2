/*
 * Writes record batches into a Parquet file through a ByteSink, in the order open, any number of
 * write calls, then close. open turns the schema into schema elements and writes the leading
 * magic. write splits each batch into row groups, and each column chunk goes out through emit,
 * which tracks the byte position so each chunk's metadata can record where it starts. close
 * gathers the row groups into the footer metadata along with the base64 ARROW:schema entry, then
 * appends the footer's length and the magic. A failed sink write sets broken_, and every later
 * call fails.
 */
#include "parquet/writer.hpp"

#include <cstring>

#include "columnar/ipc/writer.hpp"
#include "parquet/column_type.hpp"
#include "parquet/column_writer.hpp"
#include "parquet/error.hpp"
#include "util/base64.hpp"

namespace vyk::parquet {

using columnar::RecordBatch;

namespace {

Result<std::vector<SchemaElement>> schema_elements(const columnar::Schema& schema) {
    std::vector<SchemaElement> elements;
    // The root element carries the column count; each field then becomes one leaf directly under
    // it.
    elements.push_back({.name = "schema", .num_children = int32_t(schema.num_fields())});
    for (const auto& field : schema.fields()) {
        VYK_ASSIGN(ColumnType type, column_type_of(field->type(), field->name()));
        elements.push_back({.type = int32_t(type.physical),
                            .repetition = int32_t(stored_optional(*field) ? Repetition::Optional : Repetition::Required),
                            .name = field->name(),
                            .converted_type = type.converted ? std::optional<int32_t>(int32_t(*type.converted))
                                                             : std::nullopt,
                            .logical_type = type.logical});
    }
    return elements;
}

EngineError closed_error() { return parquet_error("Parquet writer already closed"); }

}  // namespace

Result<FileWriter> FileWriter::open(columnar::ipc::ByteSink& sink, columnar::SchemaRef schema,
                                    WriterOptions options) {
    FileWriter writer(sink, std::move(schema), options);
    VYK_ASSIGN(writer.elements_, schema_elements(*writer.schema_));
    VYK_TRY(writer.emit(kMagic));
    return writer;
}

Status FileWriter::emit(std::string_view bytes) {
    // position_ advances only on a successful write, so it stays equal to the bytes the sink has
    // accepted.
    if (Status written = sink_->write(bytes); !written) {
        broken_ = true;
        return written;
    }
    position_ += int64_t(bytes.size());
    return {};
}

Status FileWriter::write(const RecordBatch& batch) {
    if (broken_ || closed_) return fail(closed_error());
    bool same = batch.num_columns() == schema_->num_fields();
    // Types are compared column by column; the check stops at the first mismatch.
    for (size_t i = 0; same && i < batch.num_columns(); ++i) same = batch.column(i)->type() == schema_->field(i)->type();
    if (!same) return fail(parquet_error("Record batch does not match the Parquet writer's schema"));
    for (size_t i = 0; i < batch.num_columns(); ++i)
        if (*elements_[i + 1].repetition == int32_t(Repetition::Required) && batch.column(i)->null_count() > 0)
            return fail(parquet_error("Column '" + elements_[i + 1].name + "' is not nullable but holds nulls"));
    // A batch of 2,500,000 rows with the default limit of 1,048,576 becomes row groups of
    // 1,048,576, 1,048,576 and 402,848 rows. A batch of 0 rows writes no row group.
    for (size_t offset = 0; offset < batch.num_rows(); offset += options_.max_row_group_rows)
        VYK_TRY(write_row_group(batch, offset, std::min(options_.max_row_group_rows, batch.num_rows() - offset)));
    return {};
}

Status FileWriter::write_row_group(const RecordBatch& batch, size_t offset, size_t rows) {
    RowGroup group{.num_rows = int64_t(rows)};
    for (size_t c = 0; c < batch.num_columns(); ++c) {
        const SchemaElement& element = elements_[c + 1];
        // The position before the chunk's first page header is both its data_page_offset and its
        // file_offset; the reader takes its pages from there.
        const int64_t start = position_;
        VYK_ASSIGN(ChunkSizes sizes,
                   write_column_chunk(*batch.column(c), offset, rows, *element.repetition == int32_t(Repetition::Optional),
                                      PhysicalType(*element.type), options_,
                                      [this](std::string_view header, std::string_view data) -> Status {
                                          VYK_TRY(emit(header));
                                          return emit(data);
                                      }));
        ColumnMetaData column{.type = *element.type,
                              .encodings = {int32_t(Encoding::Plain), int32_t(Encoding::Rle)},
                              .path_in_schema = {element.name},
                              .codec = int32_t(options_.codec),
                              .num_values = int64_t(rows),
                              .total_uncompressed_size = sizes.uncompressed,
                              .total_compressed_size = sizes.compressed,
                              .data_page_offset = start};
        // The group's total is the sum of its chunks' uncompressed sizes.
        group.total_byte_size += sizes.uncompressed;
        group.columns.push_back({.file_offset = start, .meta_data = std::move(column)});
    }
    row_groups_.push_back(std::move(group));
    return {};
}

Status FileWriter::close() {
    if (broken_ || closed_) return fail(closed_error());
    // Set before the footer is written, so close cannot be called twice even when the footer write
    // fails.
    closed_ = true;
    FileMetaData metadata{.version = 1, .schema = elements_};
    // The file's row count is the sum of its row groups' rows, which the reader checks on open.
    for (const auto& group : row_groups_) metadata.num_rows += group.num_rows;
    metadata.row_groups = std::move(row_groups_);
    metadata.key_value_metadata.push_back(
        {std::string(kArrowSchemaKey), base64_encode(columnar::ipc::encode_schema_message(*schema_))});
    metadata.created_by = std::string(kCreatedBy);
    std::string footer = encode_file_metadata(metadata);
    const auto length = uint32_t(footer.size());
    // The length is appended as the four bytes of the host's uint32, followed by the trailing
    // magic.
    footer.append(reinterpret_cast<const char*>(&length), 4);
    footer.append(kMagic);
    return emit(footer);
}

// Writes the whole file into an in-memory sink and returns its bytes; the first failing batch or
// close ends the call with that error.
Result<std::string> write_file_bytes(const columnar::SchemaRef& schema,
                                     const std::vector<columnar::RecordBatchRef>& batches, WriterOptions options) {
    columnar::ipc::StringSink sink;
    VYK_ASSIGN(FileWriter writer, FileWriter::open(sink, schema, options));
    for (const auto& batch : batches) VYK_TRY(writer.write(*batch));
    VYK_TRY(writer.close());
    return sink.take();
}

}  // namespace vyk::parquet
