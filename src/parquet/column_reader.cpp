/*
 * Reads one Parquet column chunk of PLAIN-encoded, non-nested values into a columnar array.
 * ColumnChunkReader walks the chunk page by page, decompressing each v1 or v2 data page, splitting
 * off its definition levels and handing a PlainCursor over the values to the ColumnBuilder that
 * make_column_builder chose from the column's Arrow type. read pulls levels and values page by
 * page until the requested rows are appended, then finishes the builder into one array. A mismatch
 * between header sizes, levels and values fails with a Parquet or invalid-argument error.
 */
#include "parquet/column_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "columnar/builder.hpp"
#include "columnar/error.hpp"
#include "columnar/type_dispatch.hpp"
#include "parquet/compression.hpp"
#include "parquet/error.hpp"
#include "util/utf8.hpp"

namespace vyk::parquet {

using columnar::ArrayRef;
using columnar::TypeId;

namespace {

EngineError truncated_values() { return parquet_error("Page holds fewer values than its levels or header say"); }

size_t count_present(std::span<const uint8_t> defined, size_t rows) {
    // No levels means a required column where every row holds a value; with levels, 1 marks a
    // present value, so {1, 0, 1} counts 2.
    if (defined.empty()) return rows;
    return size_t(std::count(defined.begin(), defined.end(), uint8_t{1}));
}

// Values of physical C type P read as Arrow C type T: the same bytes when
// the widths agree (an unsigned type keeps the bit pattern), else narrowed
// from int32 by value, with values outside T refused.
template <class T, class P>
class FixedColumnBuilder final : public ColumnBuilder {
public:
    explicit FixedColumnBuilder(const LeafColumn& column) : column_(column) {}

    Status append(std::span<const uint8_t> defined, size_t rows, PlainCursor& values) override {
        // Only present rows have bytes: 3 rows with levels {1, 0, 1} of int32 take 8 bytes, while
        // the output grows by 3 slots.
        VYK_ASSIGN(std::string_view raw, values.take(count_present(defined, rows) * sizeof(P)));
        const size_t start = values_.size();
        values_.resize(start + rows * sizeof(T));
        uint8_t* out = values_.data() + start;
        // A required column of matching width is copied as one block of the raw bytes.
        if (defined.empty() && sizeof(T) == sizeof(P)) {
            std::memcpy(out, raw.data(), raw.size());
            for (size_t i = 0; i < rows; ++i) validity_.append(true);
            return {};
        }
        size_t next = 0;
        for (size_t i = 0; i < rows; ++i) {
            const bool present = defined.empty() || defined[i];
            validity_.append(present);
            // A null row keeps its output slot but consumes no input, so next advances only on
            // present rows.
            if (!present) continue;
            P stored;
            std::memcpy(&stored, raw.data() + next++ * sizeof(P), sizeof(P));
            T value;
            if constexpr (sizeof(T) == sizeof(P)) {
                // Equal widths copy bits, so an int32 of -1 read as uint32 becomes 4294967295.
                std::memcpy(&value, &stored, sizeof(T));
            } else {
                // Narrowing is checked by value in P: for a uint8 column stored as int32, 300 and
                // -1 are refused and 200 is kept.
                if (stored < P(std::numeric_limits<T>::min()) || stored > P(std::numeric_limits<T>::max()))
                    return fail(columnar::invalid_argument("Parquet column '" + column_.name + "' holds " +
                                                           std::to_string(stored) + ", outside " +
                                                           column_.arrow_type.name()));
                value = T(stored);
            }
            std::memcpy(out + i * sizeof(T), &value, sizeof(T));
        }
        return {};
    }

    Result<ArrayRef> finish() override {
        const size_t rows = validity_.length();
        // Every appended row added one validity bit and one value slot, so both buffers match
        // rows.
        return columnar::Array::make(column_.arrow_type, rows, validity_.finish(), {values_.finish()});
    }

private:
    const LeafColumn& column_;
    columnar::BufferBuilder values_;
    columnar::ValidityBuilder validity_;
};

class BooleanColumnBuilder final : public ColumnBuilder {
public:
    Status append(std::span<const uint8_t> defined, size_t rows, PlainCursor& values) override {
        for (size_t i = 0; i < rows; ++i) {
            if (!defined.empty() && !defined[i]) {
                builder_.append_null();
                continue;
            }
            // Bits are read only for present rows; null rows consume none.
            VYK_ASSIGN(bool value, values.bit());
            builder_.append(value);
        }
        return {};
    }
    Result<ArrayRef> finish() override { return builder_.finish(); }

private:
    columnar::BooleanBuilder builder_;
};

class BinaryColumnBuilder final : public ColumnBuilder {
public:
    explicit BinaryColumnBuilder(const LeafColumn& column) : column_(column), builder_(column.arrow_type) {}

    Status append(std::span<const uint8_t> defined, size_t rows, PlainCursor& values) override {
        // Only a Utf8 column checks its bytes; a Binary column takes any bytes.
        const bool utf8 = column_.arrow_type.id() == TypeId::Utf8;
        for (size_t i = 0; i < rows; ++i) {
            if (!defined.empty() && !defined[i]) {
                builder_.append_null();
                continue;
            }
            VYK_ASSIGN(std::string_view value, values.byte_array());
            if (utf8 && !is_valid_utf8(value))
                return fail(columnar::invalid_argument("Parquet column '" + column_.name + "' holds invalid UTF-8"));
            builder_.append(value);
            // rows_ counts nulls too and bytes_ sums value lengths, both for sizing the next
            // builder in finish.
            bytes_ += value.size();
        }
        rows_ += rows;
        return {};
    }
    // The next batch starts with room for as much as this one held, which
    // saves growing the buffers value by value.
    Result<ArrayRef> finish() override {
        auto array = builder_.finish();
        // A batch of 1000 rows holding 64 KiB of values starts the next builder with room for 1000
        // rows and 64 KiB.
        builder_ = columnar::BinaryBuilder(column_.arrow_type, std::exchange(rows_, 0), std::exchange(bytes_, 0));
        return array;
    }

private:
    const LeafColumn& column_;
    columnar::BinaryBuilder builder_;
    size_t rows_ = 0;
    size_t bytes_ = 0;
};

class NullColumnBuilder final : public ColumnBuilder {
public:
    explicit NullColumnBuilder(const LeafColumn& column) : column_(column) {}

    Status append(std::span<const uint8_t> defined, size_t rows, PlainCursor&) override {
        // A Null column may only hold nulls; it keeps a row count and never reads its values
        // cursor.
        if (count_present(defined, rows) != 0)
            return fail(parquet_error("Column '" + column_.name + "' of the Null type holds values"));
        rows_ += rows;
        return {};
    }
    Result<ArrayRef> finish() override { return columnar::make_null_array(TypeId::Null, std::exchange(rows_, 0)); }

private:
    const LeafColumn& column_;
    size_t rows_ = 0;
};

}  // namespace

Result<std::string_view> PlainCursor::take(size_t size) {
    // Compared against the bytes left, which cannot wrap since pos_ never passes the end; at pos 8
    // of 10 bytes, take(3) fails.
    if (size > bytes_.size() - pos_) return fail(truncated_values());
    const std::string_view out = bytes_.substr(pos_, size);
    pos_ += size;
    return out;
}

Result<std::string_view> PlainCursor::byte_array() {
    // A byte array is a 4-byte length then that many bytes; a length past the page end fails in
    // the second take.
    VYK_ASSIGN(std::string_view prefix, take(4));
    uint32_t length;
    std::memcpy(&length, prefix.data(), 4);
    return take(length);
}

Result<bool> PlainCursor::bit() {
    // A bit_ of 0 or 8 means no partly read byte, so the next byte is consumed; bits come least
    // significant first, so 0x05 yields true, false, true, then five false.
    if (bit_ == 0 || bit_ == 8) {
        if (pos_ >= bytes_.size()) return fail(truncated_values());
        ++pos_;
        bit_ = 0;
    }
    // pos_ already points past the byte being read, hence pos_ - 1.
    return (uint8_t(bytes_[pos_ - 1]) >> bit_++ & 1) != 0;
}

std::unique_ptr<ColumnBuilder> make_column_builder(const LeafColumn& column) {
    switch (column.arrow_type.id()) {
        case TypeId::Null: return std::make_unique<NullColumnBuilder>(column);
        case TypeId::Boolean: return std::make_unique<BooleanColumnBuilder>();
        case TypeId::Binary:
        case TypeId::Utf8: return std::make_unique<BinaryColumnBuilder>(column);
        default:
            return columnar::dispatch_fixed_width(column.arrow_type.id(), [&]<class T>() -> std::unique_ptr<ColumnBuilder> {
                // Types narrower than 4 bytes stored as INT32, such as Int8 or Int16, get the
                // narrowing builder; any other type reads values of its own width.
                if (column.physical == PhysicalType::Int32 && sizeof(T) < 4)
                    return std::make_unique<FixedColumnBuilder<T, int32_t>>(column);
                return std::make_unique<FixedColumnBuilder<T, T>>(column);
            });
    }
}

EngineError ColumnChunkReader::column_error(const std::string& what) const {
    return parquet_error("Column '" + column_->name + "' " + what);
}

Status ColumnChunkReader::start_page(int32_t num_values, int32_t encoding) {
    // A page may not claim more values than the chunk has left; values_left_ shrinks here so later
    // pages check against the rest.
    if (num_values < 0 || num_values > values_left_)
        return fail(column_error("has pages of more values than its column chunk"));
    // Only PLAIN values are read; any other encoding fails with its name.
    if (encoding != int32_t(Encoding::Plain))
        return fail(column_error("uses the encoding " + encoding_name(encoding) + ", which this reader does not read"));
    page_values_left_ = num_values;
    values_left_ -= num_values;
    return {};
}

Status ColumnChunkReader::open_page_v1(const PageHeader& header, std::string_view data) {
    if (!header.data_page_header) return fail(column_error("has a data page without its data page header"));
    const DataPageHeader& page = *header.data_page_header;
    // An optional column's v1 levels must be RLE; a required column has no levels to check.
    if (column_->optional && page.definition_level_encoding != int32_t(Encoding::Rle))
        return fail(column_error("uses the level encoding " + encoding_name(page.definition_level_encoding) +
                                 ", which this reader does not read"));
    VYK_TRY(start_page(page.num_values, page.encoding));
    // A v1 page compresses levels and values together, so the whole page is decompressed before
    // the levels are split off.
    VYK_ASSIGN(page_, decompress(codec_, data, size_t(header.uncompressed_page_size), buffer_));
    std::string_view rest = page_;
    if (column_->optional) {
        uint32_t length = 0;
        if (rest.size() < 4) return fail(column_error("has a page without its definition levels"));
        std::memcpy(&length, rest.data(), 4);
        if (length > rest.size() - 4) return fail(column_error("has definition levels longer than their page"));
        // The levels are a 4-byte length then that many bytes, decoded with a maximum level of 1;
        // the values follow right after them.
        levels_ = LevelDecoder(rest.substr(4, length), 1);
        rest.remove_prefix(4 + size_t(length));
    }
    values_ = PlainCursor(rest);
    return {};
}

Status ColumnChunkReader::open_page_v2(const PageHeader& header, std::string_view data) {
    if (!header.data_page_header_v2) return fail(column_error("has a data page v2 without its header"));
    const DataPageHeaderV2& page = *header.data_page_header_v2;
    if (page.repetition_levels_byte_length != 0)
        return fail(column_error("has repetition levels (nested types are not supported)"));
    const int32_t levels = page.definition_levels_byte_length;
    // The levels length must fit both the stored bytes and the uncompressed size, which includes
    // it.
    if (levels < 0 || size_t(levels) > data.size() || levels > header.uncompressed_page_size)
        return fail(column_error("has definition levels longer than their page"));
    if (!column_->optional && levels != 0) return fail(column_error("is required but has definition levels"));
    VYK_TRY(start_page(page.num_values, page.encoding));
    // In a v2 page the levels sit uncompressed before the values, so they are read straight from
    // data; a required column gets an empty decoder.
    levels_ = LevelDecoder(data.substr(0, size_t(levels)), 1);
    // The uncompressed size counts the levels too: 1000 bytes with 40 of levels leave 960 of
    // values to decompress.
    const size_t values_size = size_t(header.uncompressed_page_size - levels);
    // A page marked not compressed holds its values raw, whatever the chunk's codec.
    VYK_ASSIGN(page_, decompress(page.is_compressed ? codec_ : int32_t(Codec::Uncompressed),
                                 data.substr(size_t(levels)), values_size, buffer_));
    values_ = PlainCursor(page_);
    return {};
}

Status ColumnChunkReader::next_page() {
    do {
        // Running out of pages while values are still expected means the chunk ends early.
        if (pos_ >= chunk_.size()) return fail(column_error("ends before all of its values"));
        size_t header_size = 0;
        VYK_ASSIGN(PageHeader header, decode_page_header(chunk_.substr(pos_), header_size));
        pos_ += header_size;
        // The page must fit in what is left of the chunk, checked before slicing so the substr
        // stays in range.
        if (header.compressed_page_size < 0 || size_t(header.compressed_page_size) > chunk_.size() - pos_ ||
            header.uncompressed_page_size < 0)
            return fail(column_error("has a page whose size lies outside its column chunk"));
        const std::string_view data = chunk_.substr(pos_, size_t(header.compressed_page_size));
        pos_ += data.size();
        switch (PageType(header.type)) {
            case PageType::DataPage: VYK_TRY(open_page_v1(header, data)); break;
            case PageType::DataPageV2: VYK_TRY(open_page_v2(header, data)); break;
            default:
                return fail(column_error("has a " + page_type_name(header.type) + ", which this reader does not read"));
        }
    } while (page_values_left_ == 0);
    return {};
}

Result<ArrayRef> ColumnChunkReader::read(size_t rows) {
    while (rows > 0) {
        if (page_values_left_ == 0) VYK_TRY(next_page());
        // A step never crosses a page: 100 rows with 60 left on the page append 60, then open the
        // next page for the other 40.
        const size_t n = size_t(std::min<int64_t>(int64_t(rows), page_values_left_));
        std::span<const uint8_t> defined;
        if (column_->optional) {
            defined_.resize(n);
            // Levels decode into defined_ with maximum 1, giving 1 for a present row and 0 for a
            // null.
            VYK_TRY(levels_.decode(defined_, 1));
            defined = defined_;
        }
        VYK_TRY(builder_->append(defined, n, values_));
        page_values_left_ -= int64_t(n);
        rows -= n;
    }
    // The array holds the rows appended since the builder last finished.
    return builder_->finish();
}

}  // namespace vyk::parquet
