// The Parquet reader: a file's bytes into record batches.
//
// Reads flat files of data pages (v1 or v2) in PLAIN encoding,
// uncompressed or Snappy, with RLE / bit-packed definition levels: all row groups in file
// order, all columns, batches of at most `batch_rows` rows that never span
// two row groups. The Arrow schema comes from the "ARROW:schema" metadata
// when present (it must agree with the file's columns), else from the
// columns' annotations (column_type.hpp). What a well-formed file may use
// but this reader does not read (other codecs, dictionary pages and other
// encodings, nested columns, column chunks in other files)
// is refused with a Parquet error naming it.
//
// The bytes come from outside: every offset, length, count and page size is
// checked against the file before use, and so is the row count, which may
// not exceed kMaxCellsPerFileByte cells (rows times columns) per byte of
// the file, so that a few bytes cannot declare unbounded output. Damage is
// a Parquet error; a value its Arrow type cannot hold is an Arrow error.
// The bytes must outlive the reader.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "columnar/record_batch.hpp"
#include "parquet/column_reader.hpp"
#include "parquet/metadata.hpp"

namespace vyk::parquet {

// Far above what any page of repeated nulls needs (a page of 20000 such
// values takes some 30 bytes).
inline constexpr int64_t kMaxCellsPerFileByte = 4096;
inline constexpr size_t kDefaultBatchRows = 1024;

class FileReader {
public:
    // Checks the framing, reads the footer and builds the schema.
    static Result<FileReader> open(std::string_view bytes, size_t batch_rows = kDefaultBatchRows);

    const columnar::SchemaRef& schema() const { return schema_; }
    int64_t num_rows() const { return metadata_.num_rows; }
    // The next batch; nullptr after the last.
    Result<columnar::RecordBatchRef> next();

private:
    FileReader() = default;
    void start_row_group(const RowGroup& group);

    std::string_view bytes_;
    size_t batch_rows_ = kDefaultBatchRows;
    FileMetaData metadata_;
    columnar::SchemaRef schema_;
    // Shared so that the chunk readers' references survive moves.
    std::shared_ptr<std::vector<LeafColumn>> columns_;
    size_t next_row_group_ = 0;
    int64_t rows_left_ = 0;  // in the current row group
    std::vector<ColumnChunkReader> chunks_;
};

// Every batch of the file.
Result<std::vector<columnar::RecordBatchRef>> read_file_bytes(std::string_view bytes);

}  // namespace vyk::parquet
