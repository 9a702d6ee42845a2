// The Parquet writer: record batches of a flat schema into one file.
//
// Each column is one OPTIONAL leaf when its field is nullable (the Null
// type always), else REQUIRED, of the physical type and annotation that
// column_type.hpp gives. Pages are data pages v1 in PLAIN encoding:
// optional columns start with their definition levels (0 null, 1 present)
// in the RLE / bit-packed hybrid with bit width 1 behind a uint32 length;
// the values follow, nulls left out. A page closes once it holds the row
// limit or its encoded size reaches the byte limit (so one very large value
// makes a page of its own). No dictionary, statistics or page index is
// written. The key-value metadata holds "ARROW:schema": the base64 of the
// schema's Arrow IPC schema message, from which the exact Arrow types,
// field metadata and schema metadata are restored on read.
#pragma once

#include <cstddef>
#include <vector>

#include "columnar/ipc/sink.hpp"
#include "columnar/record_batch.hpp"
#include "parquet/metadata.hpp"

namespace vyk::parquet {

inline constexpr std::string_view kArrowSchemaKey = "ARROW:schema";
inline constexpr std::string_view kCreatedBy = "vyk version 0.1.0";

struct WriterOptions {
    Codec codec = Codec::Snappy;
    size_t max_row_group_rows = 1048576;
    size_t data_page_bytes = 1048576;
    size_t data_page_rows = 20000;
};

class FileWriter {
public:
    // Writes the leading magic; fails (Parquet) for a schema with a column
    // that has no flat form.
    static Result<FileWriter> open(columnar::ipc::ByteSink& sink, columnar::SchemaRef schema,
                                   WriterOptions options = {});
    // Writes the batch's rows as row groups of at most max_row_group_rows;
    // its columns must have the writer schema's types.
    Status write(const columnar::RecordBatch& batch);
    // Writes the footer; the writer takes nothing after it. A writer that
    // failed once fails every later call.
    Status close();

private:
    FileWriter(columnar::ipc::ByteSink& sink, columnar::SchemaRef schema, WriterOptions options)
        : sink_(&sink), schema_(std::move(schema)), options_(options) {}
    Status emit(std::string_view bytes);
    Status write_row_group(const columnar::RecordBatch& batch, size_t offset, size_t rows);

    columnar::ipc::ByteSink* sink_;
    columnar::SchemaRef schema_;
    WriterOptions options_;
    std::vector<SchemaElement> elements_;  // the root, then one leaf per field
    std::vector<RowGroup> row_groups_;
    int64_t position_ = 0;
    bool broken_ = false;
    bool closed_ = false;
};

// The whole file of the schema and the batches, as bytes.
Result<std::string> write_file_bytes(const columnar::SchemaRef& schema,
                                     const std::vector<columnar::RecordBatchRef>& batches,
                                     WriterOptions options = {});

}  // namespace vyk::parquet
