// Decoding one column chunk into Arrow arrays, a batch of rows at a time.
//
// The chunk's pages (data pages v1 or v2) are decoded one by one as the
// rows are asked for, so memory holds one page and one batch per column. Every page header, size,
// level run and value is checked against the bytes it lies in.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/array.hpp"
#include "parquet/levels.hpp"
#include "parquet/metadata.hpp"

namespace vyk::parquet {

// A leaf column of the file: its schema element and the Arrow type it is
// read as.
struct LeafColumn {
    std::string name;
    PhysicalType physical;
    bool optional;
    columnar::DataType arrow_type;
};

// Reads the PLAIN values of a page.
class PlainCursor {
public:
    PlainCursor() = default;
    explicit PlainCursor(std::string_view bytes) : bytes_(bytes) {}
    // The next `size` bytes.
    Result<std::string_view> take(size_t size);
    // The next BYTE_ARRAY value (a uint32 length, then the bytes).
    Result<std::string_view> byte_array();
    // The next BOOLEAN value (bit-packed, least significant bit first).
    Result<bool> bit();

private:
    std::string_view bytes_;
    size_t pos_ = 0;
    size_t bit_ = 0;  // bits used of the byte at pos_ - 1 (0 or 8: take a new byte)
};

// Builds the array of one batch of a column from levels and values.
class ColumnBuilder {
public:
    virtual ~ColumnBuilder() = default;
    // Appends rows: row i holds a value (taken from `values`) when
    // defined[i] is 1, a null when 0; an empty `defined` means every one of
    // the `rows` rows holds a value.
    virtual Status append(std::span<const uint8_t> defined, size_t rows, PlainCursor& values) = 0;
    // The array of the rows appended since the last finish.
    virtual Result<columnar::ArrayRef> finish() = 0;
};

std::unique_ptr<ColumnBuilder> make_column_builder(const LeafColumn& column);

class ColumnChunkReader {
public:
    // `chunk` holds the chunk's pages; `values` is its value count.
    ColumnChunkReader(std::string_view chunk, const LeafColumn& column, int32_t codec, int64_t values)
        : chunk_(chunk), column_(&column), codec_(codec), values_left_(values), builder_(make_column_builder(column)) {}

    // The array of the chunk's next `rows` rows.
    Result<columnar::ArrayRef> read(size_t rows);

private:
    Status next_page();
    Status open_page_v1(const PageHeader& header, std::string_view data);
    Status open_page_v2(const PageHeader& header, std::string_view data);
    // Takes on a page's values after checking its count and encoding.
    Status start_page(int32_t num_values, int32_t encoding);
    EngineError column_error(const std::string& what) const;

    std::string_view chunk_;
    size_t pos_ = 0;
    const LeafColumn* column_;
    int32_t codec_;
    int64_t values_left_;  // in the pages not yet opened
    std::unique_ptr<ColumnBuilder> builder_;
    std::string buffer_;  // decompressed pages
    std::string_view page_;
    LevelDecoder levels_;
    PlainCursor values_;
    int64_t page_values_left_ = 0;
    std::vector<uint8_t> defined_;
};

}  // namespace vyk::parquet
