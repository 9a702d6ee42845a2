// Encoding one column chunk: the rows of a column cut into data pages.
#pragma once

#include <functional>
#include <string_view>

#include "columnar/array.hpp"
#include "parquet/metadata.hpp"
#include "parquet/writer.hpp"

namespace vyk::parquet {

// Receives each page: its encoded header, then its compressed bytes.
using PageSink = std::function<Status(std::string_view header, std::string_view data)>;

struct ChunkSizes {
    int64_t uncompressed = 0;  // headers and uncompressed pages
    int64_t compressed = 0;    // headers and pages as written
};

// Encodes rows [first, first + rows) of `column` (rows > 0), stored as `physical`, as
// data pages (see writer.hpp), definition levels included when `optional`.
Result<ChunkSizes> write_column_chunk(const columnar::Array& column, size_t first, size_t rows, bool optional,
                                      PhysicalType physical, const WriterOptions& options, const PageSink& sink);

}  // namespace vyk::parquet
