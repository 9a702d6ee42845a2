// The Parquet file metadata this layer writes and reads, and its Thrift
// compact encoding (thrift_compact.hpp).
//
// File layout: "PAR1", the column chunks of every row group, the
// FileMetaData struct, its length as a little-endian uint32, "PAR1". A
// column chunk is a run of pages, each a PageHeader struct followed by its
// (compressed) bytes.
//
// Only the fields that flat files need are kept; the others are skipped on
// read. Enumerations stay raw integers here, so that a value this layer
// does not handle can be named in the error of whoever meets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vyk::parquet {

inline constexpr std::string_view kMagic{"PAR1", 4};

enum class PhysicalType : int32_t {
    Boolean = 0, Int32 = 1, Int64 = 2, Int96 = 3, Float = 4, Double = 5, ByteArray = 6, FixedLenByteArray = 7,
};
enum class Repetition : int32_t { Required = 0, Optional = 1, Repeated = 2 };
enum class ConvertedType : int32_t {
    Utf8 = 0, Map = 1, MapKeyValue = 2, List = 3, Enum = 4, Decimal = 5, Date = 6, TimeMillis = 7,
    TimeMicros = 8, TimestampMillis = 9, TimestampMicros = 10, UInt8 = 11, UInt16 = 12, UInt32 = 13,
    UInt64 = 14, Int8 = 15, Int16 = 16, Int32 = 17, Int64 = 18, Json = 19, Bson = 20, Interval = 21,
};
enum class Encoding : int32_t {
    Plain = 0, PlainDictionary = 2, Rle = 3, BitPacked = 4, DeltaBinaryPacked = 5, DeltaLengthByteArray = 6,
    DeltaByteArray = 7, RleDictionary = 8, ByteStreamSplit = 9,
};
enum class Codec : int32_t { Uncompressed = 0, Snappy = 1, Gzip = 2, Lzo = 3, Brotli = 4, Lz4 = 5, Zstd = 6, Lz4Raw = 7 };
enum class PageType : int32_t { DataPage = 0, IndexPage = 1, DictionaryPage = 2, DataPageV2 = 3 };

// Names for errors, also of values outside the enumerations.
std::string physical_type_name(int32_t type);
std::string converted_type_name(int32_t type);
std::string encoding_name(int32_t encoding);
std::string codec_name(int32_t codec);
std::string page_type_name(int32_t type);

enum class TimeUnit : uint8_t { Millis, Micros, Nanos };

// The LogicalType union; `kind` is the union's field id (0: none set).
struct LogicalType {
    enum Kind : int16_t {
        None = 0, String = 1, Map = 2, List = 3, Enum = 4, Decimal = 5, Date = 6, Time = 7, Timestamp = 8,
        Integer = 10, Unknown = 11, Json = 12, Bson = 13, Uuid = 14, Float16 = 15,
    };
    int16_t kind = None;
    // Integer
    int8_t bit_width = 0;
    bool is_signed = false;
    // Time and Timestamp
    bool adjusted_to_utc = false;
    TimeUnit unit = TimeUnit::Millis;

    bool operator==(const LogicalType&) const = default;
};
std::string logical_type_name(const LogicalType& type);

struct SchemaElement {
    std::optional<int32_t> type{};  // PhysicalType; absent for a group
    std::optional<int32_t> repetition{};
    std::string name{};
    int32_t num_children = 0;
    std::optional<int32_t> converted_type{};
    LogicalType logical_type{};
};

struct KeyValue {
    std::string key{};
    std::optional<std::string> value{};
};

struct ColumnMetaData {
    int32_t type = 0;
    std::vector<int32_t> encodings{};
    std::vector<std::string> path_in_schema{};
    int32_t codec = 0;
    int64_t num_values = 0;
    int64_t total_uncompressed_size = 0;
    int64_t total_compressed_size = 0;
    int64_t data_page_offset = 0;
    std::optional<int64_t> dictionary_page_offset{};
};

struct ColumnChunk {
    std::optional<std::string> file_path{};
    int64_t file_offset = 0;
    std::optional<ColumnMetaData> meta_data{};
};

struct RowGroup {
    std::vector<ColumnChunk> columns{};
    int64_t total_byte_size = 0;
    int64_t num_rows = 0;
};

struct FileMetaData {
    int32_t version = 1;
    std::vector<SchemaElement> schema{};
    int64_t num_rows = 0;
    std::vector<RowGroup> row_groups{};
    std::vector<KeyValue> key_value_metadata{};
    std::optional<std::string> created_by{};
};

struct DataPageHeader {
    int32_t num_values = 0;
    int32_t encoding = 0;
    int32_t definition_level_encoding = 0;
    int32_t repetition_level_encoding = 0;
};

// Version 2 keeps the levels outside the compressed part of the page: the
// page is the repetition levels, the definition levels (both in the hybrid
// encoding without a length prefix), then the values, compressed only
// when `is_compressed`.
struct DataPageHeaderV2 {
    int32_t num_values = 0;
    int32_t num_nulls = 0;
    int32_t num_rows = 0;
    int32_t encoding = 0;
    int32_t definition_levels_byte_length = 0;
    int32_t repetition_levels_byte_length = 0;
    bool is_compressed = true;
};

struct PageHeader {
    int32_t type = 0;
    int32_t uncompressed_page_size = 0;
    int32_t compressed_page_size = 0;
    std::optional<DataPageHeader> data_page_header{};
    std::optional<DataPageHeaderV2> data_page_header_v2{};
};

std::string encode_file_metadata(const FileMetaData& metadata);
// Fails (Parquet) on damaged bytes or a missing required field.
Result<FileMetaData> decode_file_metadata(std::string_view bytes);

std::string encode_page_header(const PageHeader& header);
// Decodes the header at the start of `bytes`; `size` receives its length.
Result<PageHeader> decode_page_header(std::string_view bytes, size_t& size);

}  // namespace vyk::parquet
