/*
 * Cuts a range of rows of one Arrow column into PLAIN-encoded v1 data pages and hands each page to
 * a sink. write_column_chunk loops over the rows. page_rows sizes each page from the row and byte
 * limits, and the page body is built from the definition levels (only for OPTIONAL columns)
 * followed by the non-null values. Each body is compressed and given a page header. The two page
 * buffers are reused from page to page, and the running header and page sizes are returned for the
 * chunk metadata.
 */
#include "parquet/column_writer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "columnar/type_dispatch.hpp"
#include "parquet/compression.hpp"
#include "parquet/error.hpp"
#include "parquet/levels.hpp"

namespace vyk::parquet {

using columnar::Array;
using columnar::TypeId;

namespace {

// Writes the value least significant byte first, as PLAIN lengths and the level length prefix
// require.
void put_u32(uint32_t value, std::string& out) {
    for (int i = 0; i < 4; ++i) out.push_back(char(value >> (8 * i)));
}

// Rows from `first` that the next page takes: up to the row limit, and
// until the values reach the byte limit (at least one row).
size_t page_rows(const Array& column, size_t first, size_t end, const WriterOptions& options) {
    // Null columns write no values, so only the row limit applies to them.
    const size_t limit = std::min(end - first, options.data_page_rows);
    switch (column.type_id()) {
        case TypeId::Null: return limit;
        // Booleans pack 8 per byte, so the byte limit allows 8 rows per byte. For example, 1024
        // bytes allows up to 8192 rows.
        case TypeId::Boolean: return std::min(limit, std::max<size_t>(1, options.data_page_bytes * 8));
        case TypeId::Binary:
        case TypeId::Utf8: {
            size_t bytes = 0;
            size_t row = first;
            while (row < first + limit && bytes < options.data_page_bytes) {
                // Each non-null value costs a 4-byte length plus its bytes, and nulls cost
                // nothing. The loop stops only after the byte limit is reached, so the last value
                // may carry the page past it.
                if (column.is_valid(row)) bytes += 4 + column.binary_value(row).size();
                ++row;
            }
            return row - first;
        }
        // Fixed-width types fit data_page_bytes / byte_width rows, at least one. For example, 1024
        // bytes of Int64 allows 128 rows.
        default: return std::min(limit, std::max<size_t>(1, options.data_page_bytes / column.type().byte_width()));
    }
}

void encode_definition_levels(const Array& column, size_t first, size_t rows, std::string& out) {
    std::vector<uint8_t> levels(rows);
    // Level 1 marks a present value and 0 a null. encode_levels is called with a bit width of 1.
    for (size_t i = 0; i < rows; ++i) levels[i] = column.is_valid(first + i);
    const size_t length_at = out.size();
    // Reserves the 4-byte length prefix, whose value is known only after the levels are encoded,
    // and fills it in below.
    put_u32(0, out);
    encode_levels(levels, 1, out);
    const auto length = uint32_t(out.size() - length_at - 4);
    std::memcpy(out.data() + length_at, &length, 4);
}

void encode_booleans(const Array& column, size_t first, size_t rows, std::string& out) {
    const size_t start = out.size();
    size_t bit = 0;
    for (size_t row = first; row < first + rows; ++row) {
        // Nulls take no bit. Bits are packed least significant first, with a new zero byte started
        // at each multiple of 8. For example, true, false, true gives the byte 5.
        if (column.is_null(row)) continue;
        if ((bit & 7) == 0) out.push_back('\0');
        if (column.bool_value(row)) out[start + (bit >> 3)] = char(out[start + (bit >> 3)] | (1 << (bit & 7)));
        ++bit;
    }
}

void encode_binaries(const Array& column, size_t first, size_t rows, std::string& out) {
    for (size_t row = first; row < first + rows; ++row) {
        if (column.is_null(row)) continue;
        const std::string_view value = column.binary_value(row);
        put_u32(uint32_t(value.size()), out);
        out.append(value);
    }
}

// Values of C type T stored as the physical type's C type P: the same bytes
// when the widths agree, else widened to int32 by value.
template <class T, class P>
void encode_fixed_as(const Array& column, size_t first, size_t rows, std::string& out) {
    const T* values = column.values<T>();
    if constexpr (sizeof(T) == sizeof(P)) {
        // Only same-width columns without nulls can be copied in one block. Otherwise each
        // non-null value is written separately.
        if (column.null_count() == 0) {
            out.append(reinterpret_cast<const char*>(values + first), rows * sizeof(T));
            return;
        }
    }
    for (size_t row = first; row < first + rows; ++row) {
        if (column.is_null(row)) continue;
        P stored;
        if constexpr (sizeof(T) == sizeof(P))
            std::memcpy(&stored, values + row, sizeof(P));
        else
            stored = P(values[row]);
        out.append(reinterpret_cast<const char*>(&stored), sizeof(P));
    }
}

void encode_values(const Array& column, size_t first, size_t rows, PhysicalType physical, std::string& out) {
    switch (column.type_id()) {
        case TypeId::Null: return;
        case TypeId::Boolean: return encode_booleans(column, first, rows, out);
        case TypeId::Binary:
        case TypeId::Utf8: return encode_binaries(column, first, rows, out);
        default:
            columnar::dispatch_fixed_width(column.type_id(), [&]<class T>() {
                // Integers narrower than 32 bits are stored as INT32. Every other fixed-width type
                // keeps its own C type.
                if (physical == PhysicalType::Int32)
                    encode_fixed_as<T, int32_t>(column, first, rows, out);
                else
                    encode_fixed_as<T, T>(column, first, rows, out);
            });
    }
}

}  // namespace

Result<ChunkSizes> write_column_chunk(const Array& column, size_t first, size_t rows, bool optional,
                                      PhysicalType physical, const WriterOptions& options, const PageSink& sink) {
    ChunkSizes sizes;
    std::string page;
    std::string compressed;
    const size_t end = first + rows;
    for (size_t row = first; row < end;) {
        const size_t n = page_rows(column, row, end, options);
        page.clear();
        if (optional) encode_definition_levels(column, row, n, page);
        encode_values(column, row, n, physical, page);
        compressed.clear();
        compress(options.codec, page, compressed);
        // Page sizes go into int32 header fields, so a page too large for int32 fails here instead
        // of being truncated.
        if (page.size() > size_t(std::numeric_limits<int32_t>::max()) ||
            compressed.size() > size_t(std::numeric_limits<int32_t>::max()))
            return fail(parquet_error("A data page of " + std::to_string(page.size()) + " bytes exceeds 2 GiB"));
        PageHeader header{.type = int32_t(PageType::DataPage),
                          .uncompressed_page_size = int32_t(page.size()),
                          .compressed_page_size = int32_t(compressed.size()),
                          .data_page_header = DataPageHeader{.num_values = int32_t(n),
                                                             .encoding = int32_t(Encoding::Plain),
                                                             .definition_level_encoding = int32_t(Encoding::Rle),
                                                             .repetition_level_encoding = int32_t(Encoding::Rle)}};
        const std::string encoded_header = encode_page_header(header);
        // An error from the sink stops the chunk immediately and is returned unchanged.
        VYK_TRY(sink(encoded_header, compressed));
        // The totals include each encoded header as well as the page body.
        sizes.uncompressed += int64_t(encoded_header.size() + page.size());
        sizes.compressed += int64_t(encoded_header.size() + compressed.size());
        row += n;
    }
    return sizes;
}

}  // namespace vyk::parquet
