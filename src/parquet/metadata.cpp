/*
 * Converts Parquet file metadata and page headers to and from the Thrift compact encoding through
 * CompactWriter and CompactReader. The writers emit fields in ascending id order and leave out
 * absent optionals. The readers walk each struct with a per-field callback that stores the fields
 * kept here and skips every other id; afterwards RequiredFields rejects the struct if a required
 * id never appeared. Nested structs are read by helpers called inside the enclosing callback, so
 * each helper must consume exactly its own struct. The *_name functions turn raw enumeration
 * integers into text for error messages.
 */
#include "parquet/metadata.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

#include "parquet/error.hpp"
#include "parquet/thrift_compact.hpp"

namespace vyk::parquet {

using thrift::CompactReader;
using thrift::CompactWriter;
using thrift::Type;

namespace {

// Looks the value up by position. A negative, out-of-range or blank slot falls back to the label
// plus the number; e.g. codec_name(9) gives "codec 9".
std::string enum_name(int32_t value, std::initializer_list<const char*> names, const char* what) {
    if (value >= 0 && size_t(value) < names.size() && names.begin()[value][0] != '\0') return names.begin()[value];
    return std::string(what) + " " + std::to_string(value);
}

// Tracks which required fields of a struct were read.
class RequiredFields {
public:
    // structure names the struct in the error message, and each entry pairs a required field id
    // with its Thrift name.
    RequiredFields(const char* structure, std::initializer_list<std::pair<int16_t, const char*>> fields)
        : structure_(structure), fields_(fields) {}
    // Called before the field's value is read, so an id counts as seen just by appearing. Ids that
    // are not listed change nothing.
    void seen(int16_t id) {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].first == id) seen_ |= 1u << i;
    }
    // Reports the first missing field in list order; e.g. a PageHeader holding only field 1 fails
    // naming uncompressed_page_size.
    Status check() const {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (!(seen_ & (1u << i)))
                return fail(parquet_error(std::string("Couldn't deserialize thrift: ") + structure_ +
                                          " lacks its required field " + fields_[i].second));
        return {};
    }

private:
    const char* structure_;
    std::vector<std::pair<int16_t, const char*>> fields_;
    // Bit i records fields_[i], by its position in the list.
    uint32_t seen_ = 0;
};

// Stores a value read into its field, or answers the error.
template <class T, class Field>
Status store(Result<T> value, Field& field) {
    // Field(*value) converts the read value into the field's type, e.g. a string_view into
    // std::string, or an int32_t into std::optional<int32_t>.
    if (!value) return fail(std::move(value).error());
    field = Field(*value);
    return {};
}

// Reads a list field, calling `element(reader, element_type)` per element.
template <class Element>
Status read_list(CompactReader& in, Type type, Element&& element) {
    // The list header gives the element count and the wire type. element must read or skip exactly
    // one element per call, because the reader's position carries over from one call to the next.
    VYK_ASSIGN(thrift::ListHeader list, in.read_list(type));
    for (size_t i = 0; i < list.size; ++i) VYK_TRY(element(list.element));
    return {};
}

// ---- encoding

void write_empty_struct(CompactWriter& out, int16_t id) {
    // Members of a union that carry no data are written as an empty struct under their id.
    out.field_struct(id);
    out.end_struct();
}

void write_logical_type(CompactWriter& out, const LogicalType& type) {
    // Field 10 of SchemaElement holds the LogicalType union: a struct with one field whose id is
    // kind and whose value is that member's struct.
    out.field_struct(10);
    switch (type.kind) {
        case LogicalType::Integer:
            out.field_struct(LogicalType::Integer);
            out.field_i8(1, type.bit_width);
            out.field_bool(2, type.is_signed);
            out.end_struct();
            break;
        case LogicalType::Time:
        case LogicalType::Timestamp:
            out.field_struct(type.kind);
            out.field_bool(1, type.adjusted_to_utc);
            out.field_struct(2);
            // TimeUnit is itself a union of empty structs with ids 1 to 3, so Millis, Micros and
            // Nanos are written as unit + 1; read_time_unit maps them back with id - 1.
            write_empty_struct(out, int16_t(int(type.unit) + 1));
            // Closes the unit union and then the Time or Timestamp member; the end_struct after
            // the switch closes field 10.
            out.end_struct();
            out.end_struct();
            break;
        // Members without parameters, e.g. String under id 1, are written as an empty struct.
        default: write_empty_struct(out, type.kind);
    }
    out.end_struct();
}

void write_schema_element(CompactWriter& out, const SchemaElement& element) {
    // Begun without a field header because it is a list element. name is always written. The other
    // fields appear only when set: num_children only when positive, and the logical type only when
    // its kind is not None.
    out.begin_struct();
    if (element.type) out.field_i32(1, *element.type);
    if (element.repetition) out.field_i32(3, *element.repetition);
    out.field_binary(4, element.name);
    if (element.num_children > 0) out.field_i32(5, element.num_children);
    if (element.converted_type) out.field_i32(6, *element.converted_type);
    if (element.logical_type.kind != LogicalType::None) write_logical_type(out, element.logical_type);
    out.end_struct();
}

void write_column_metadata(CompactWriter& out, const ColumnMetaData& column) {
    // Field 3 of ColumnChunk. Ids 8 and 10 are not kept in ColumnMetaData, so they are never
    // written.
    out.field_struct(3);
    out.field_i32(1, column.type);
    out.field_list(2, Type::I32, column.encodings.size());
    for (int32_t encoding : column.encodings) out.i32(encoding);
    out.field_list(3, Type::Binary, column.path_in_schema.size());
    for (const auto& part : column.path_in_schema) out.binary(part);
    out.field_i32(4, column.codec);
    out.field_i64(5, column.num_values);
    out.field_i64(6, column.total_uncompressed_size);
    out.field_i64(7, column.total_compressed_size);
    out.field_i64(9, column.data_page_offset);
    if (column.dictionary_page_offset) out.field_i64(11, *column.dictionary_page_offset);
    out.end_struct();
}

void write_row_group(CompactWriter& out, const RowGroup& group) {
    out.begin_struct();
    // Every chunk gets file_offset; meta_data goes under field 3 only when present.
    out.field_list(1, Type::Struct, group.columns.size());
    for (const auto& chunk : group.columns) {
        out.begin_struct();
        if (chunk.file_path) out.field_binary(1, *chunk.file_path);
        out.field_i64(2, chunk.file_offset);
        if (chunk.meta_data) write_column_metadata(out, *chunk.meta_data);
        out.end_struct();
    }
    out.field_i64(2, group.total_byte_size);
    out.field_i64(3, group.num_rows);
    out.end_struct();
}

// ---- decoding

Result<TimeUnit> read_time_unit(CompactReader& in) {
    // Any member id from 1 to 3 sets the unit, and the last one read wins. Member bodies are
    // skipped because they are empty structs, and other ids are skipped as well.
    std::optional<TimeUnit> unit;
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        if (id >= 1 && id <= 3) unit = TimeUnit(id - 1);
        return in.skip(type);
    }));
    if (!unit) return fail(parquet_error("Couldn't deserialize thrift: TimeUnit has no unit"));
    return *unit;
}

Result<LogicalType> read_logical_type(CompactReader& in) {
    LogicalType logical;
    // Fields that are not structs are skipped and leave kind alone. Any struct field sets kind to
    // its id, including members not parsed here, whose bodies are then skipped; with several
    // struct fields, the last one sets kind.
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        if (type != Type::Struct) return in.skip(type);
        logical.kind = id;
        if (id == LogicalType::Integer) {
            RequiredFields required("IntType", {{1, "bitWidth"}, {2, "isSigned"}});
            VYK_TRY(in.read_struct([&](int16_t field, Type field_type) -> Status {
                required.seen(field);
                if (field == 1) {
                    // bitWidth is read through read_i32 and narrowed to int8_t.
                    VYK_ASSIGN(int32_t width, in.read_i32(field_type));
                    logical.bit_width = int8_t(width);
                    return {};
                }
                if (field == 2) return store(in.read_bool(field_type), logical.is_signed);
                return in.skip(field_type);
            }));
            return required.check();
        }
        if (id == LogicalType::Time || id == LogicalType::Timestamp) {
            // Time and Timestamp use the same field ids, so one reader fills both, and its errors
            // name TimestampType in either case.
            RequiredFields required("TimestampType", {{1, "isAdjustedToUTC"}, {2, "unit"}});
            VYK_TRY(in.read_struct([&](int16_t field, Type field_type) -> Status {
                required.seen(field);
                if (field == 1)
                    return store(in.read_bool(field_type), logical.adjusted_to_utc);
                if (field == 2 && field_type == Type::Struct)
                    return store(read_time_unit(in), logical.unit);
                return in.skip(field_type);
            }));
            return required.check();
        }
        return in.skip(type);
    }));
    return logical;
}

Result<SchemaElement> read_schema_element(CompactReader& in) {
    SchemaElement element;
    // Only name is required. type is absent for groups, and a field 10 of another wire type is
    // skipped.
    RequiredFields required("SchemaElement", {{4, "name"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1: return store(in.read_i32(type), element.type);
            case 3: return store(in.read_i32(type), element.repetition);
            case 4: return store(in.read_binary(type), element.name);
            case 5: return store(in.read_i32(type), element.num_children);
            case 6: return store(in.read_i32(type), element.converted_type);
            case 10:
                if (type != Type::Struct) return in.skip(type);
                return store(read_logical_type(in), element.logical_type);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    return element;
}

Result<ColumnMetaData> read_column_metadata(CompactReader& in) {
    ColumnMetaData column;
    // These eight fields are required; dictionary_page_offset (11) stays empty when absent.
    RequiredFields required("ColumnMetaData", {{1, "type"}, {2, "encodings"}, {3, "path_in_schema"}, {4, "codec"},
                                               {5, "num_values"}, {6, "total_uncompressed_size"},
                                               {7, "total_compressed_size"}, {9, "data_page_offset"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1: return store(in.read_i32(type), column.type);
            case 2:
                // Each encoding in the list is appended in order.
                return read_list(in, type, [&](Type element) -> Status {
                    VYK_ASSIGN(int32_t encoding, in.read_i32(element));
                    column.encodings.push_back(encoding);
                    return {};
                });
            case 3:
                return read_list(in, type, [&](Type element) -> Status {
                    VYK_ASSIGN(std::string_view part, in.read_binary(element));
                    column.path_in_schema.emplace_back(part);
                    return {};
                });
            case 4: return store(in.read_i32(type), column.codec);
            case 5: return store(in.read_i64(type), column.num_values);
            case 6: return store(in.read_i64(type), column.total_uncompressed_size);
            case 7: return store(in.read_i64(type), column.total_compressed_size);
            case 9: return store(in.read_i64(type), column.data_page_offset);
            case 11: return store(in.read_i64(type), column.dictionary_page_offset);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    return column;
}

Result<ColumnChunk> read_column_chunk(CompactReader& in) {
    ColumnChunk chunk;
    // Only file_offset is required; a chunk without field 3 is returned with meta_data empty.
    RequiredFields required("ColumnChunk", {{2, "file_offset"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1: return store(in.read_binary(type), chunk.file_path);
            case 2: return store(in.read_i64(type), chunk.file_offset);
            case 3:
                if (type != Type::Struct) return in.skip(type);
                return store(read_column_metadata(in), chunk.meta_data);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    return chunk;
}

Result<RowGroup> read_row_group(CompactReader& in) {
    RowGroup group;
    RequiredFields required("RowGroup", {{1, "columns"}, {2, "total_byte_size"}, {3, "num_rows"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1:
                return read_list(in, type, [&](Type element) -> Status {
                    // Column elements that are not structs are skipped here, while
                    // read_struct_list fails on them.
                    if (element != Type::Struct) return in.skip(element);
                    VYK_ASSIGN(ColumnChunk chunk, read_column_chunk(in));
                    group.columns.push_back(std::move(chunk));
                    return {};
                });
            case 2: return store(in.read_i64(type), group.total_byte_size);
            case 3: return store(in.read_i64(type), group.num_rows);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    return group;
}

Result<KeyValue> read_key_value(CompactReader& in) {
    KeyValue entry;
    // key is required; value stays empty when field 2 is absent.
    RequiredFields required("KeyValue", {{1, "key"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        if (id == 1) return store(in.read_binary(type), entry.key);
        if (id == 2) return store(in.read_binary(type), entry.value);
        return in.skip(type);
    }));
    VYK_TRY(required.check());
    return entry;
}

// Reads a list of structs with `read_one`, refusing elements of other types.
template <class T, class ReadOne>
Status read_struct_list(CompactReader& in, Type type, std::vector<T>& out, ReadOne&& read_one) {
    // Used for the schema, row group and key/value lists of FileMetaData.
    return read_list(in, type, [&](Type element) -> Status {
        if (element != Type::Struct) return fail(parquet_error("Couldn't deserialize thrift: expected a struct"));
        VYK_ASSIGN(T value, read_one(in));
        out.push_back(std::move(value));
        return {};
    });
}

Result<DataPageHeader> read_data_page_header(CompactReader& in) {
    DataPageHeader data;
    // All four fields are required. Any other id, such as statistics, is skipped.
    RequiredFields required("DataPageHeader", {{1, "num_values"}, {2, "encoding"}, {3, "definition_level_encoding"},
                                               {4, "repetition_level_encoding"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1: return store(in.read_i32(type), data.num_values);
            case 2: return store(in.read_i32(type), data.encoding);
            case 3: return store(in.read_i32(type), data.definition_level_encoding);
            case 4: return store(in.read_i32(type), data.repetition_level_encoding);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    return data;
}

Result<DataPageHeaderV2> read_data_page_header_v2(CompactReader& in) {
    DataPageHeaderV2 data;
    // is_compressed is not required and keeps its default of true when absent.
    RequiredFields required("DataPageHeaderV2", {{1, "num_values"}, {2, "num_nulls"}, {3, "num_rows"},
                                                 {4, "encoding"}, {5, "definition_levels_byte_length"},
                                                 {6, "repetition_levels_byte_length"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1: return store(in.read_i32(type), data.num_values);
            case 2: return store(in.read_i32(type), data.num_nulls);
            case 3: return store(in.read_i32(type), data.num_rows);
            case 4: return store(in.read_i32(type), data.encoding);
            case 5: return store(in.read_i32(type), data.definition_levels_byte_length);
            case 6: return store(in.read_i32(type), data.repetition_levels_byte_length);
            case 7: return store(in.read_bool(type), data.is_compressed);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    return data;
}

}  // namespace

std::string physical_type_name(int32_t type) {
    // Positions follow the PhysicalType values, e.g. 6 gives BYTE_ARRAY.
    return enum_name(type, {"BOOLEAN", "INT32", "INT64", "INT96", "FLOAT", "DOUBLE", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY"},
                     "physical type");
}

std::string converted_type_name(int32_t type) {
    return enum_name(type, {"UTF8", "MAP", "MAP_KEY_VALUE", "LIST", "ENUM", "DECIMAL", "DATE", "TIME_MILLIS",
                            "TIME_MICROS", "TIMESTAMP_MILLIS", "TIMESTAMP_MICROS", "UINT_8", "UINT_16", "UINT_32",
                            "UINT_64", "INT_8", "INT_16", "INT_32", "INT_64", "JSON", "BSON", "INTERVAL"},
                     "converted type");
}

std::string encoding_name(int32_t encoding) {
    // Slot 1 holds no encoding and is left blank, so the value 1 is named "encoding 1".
    return enum_name(encoding, {"PLAIN", "", "PLAIN_DICTIONARY", "RLE", "BIT_PACKED", "DELTA_BINARY_PACKED",
                                "DELTA_LENGTH_BYTE_ARRAY", "DELTA_BYTE_ARRAY", "RLE_DICTIONARY", "BYTE_STREAM_SPLIT"},
                     "encoding");
}

std::string codec_name(int32_t codec) {
    return enum_name(codec, {"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO", "BROTLI", "LZ4", "ZSTD", "LZ4_RAW"}, "codec");
}

std::string page_type_name(int32_t type) {
    return enum_name(type, {"DATA_PAGE", "INDEX_PAGE", "DICTIONARY_PAGE", "DATA_PAGE_V2"}, "page type");
}

std::string logical_type_name(const LogicalType& type) {
    // Kinds 0 (none set) and 9 are blank, so they come out as e.g. "logical type 0".
    return enum_name(type.kind,
                     {"", "STRING", "MAP", "LIST", "ENUM", "DECIMAL", "DATE", "TIME", "TIMESTAMP", "", "INTEGER",
                      "UNKNOWN", "JSON", "BSON", "UUID", "FLOAT16"},
                     "logical type");
}

// The schema and row_groups lists are written even when empty. key_value_metadata is written only
// when non-empty, and created_by only when set. Each pair is a list element struct with key as
// field 1 and the optional value as field 2.
std::string encode_file_metadata(const FileMetaData& metadata) {
    CompactWriter out;
    out.begin_struct();
    out.field_i32(1, metadata.version);
    out.field_list(2, Type::Struct, metadata.schema.size());
    for (const auto& element : metadata.schema) write_schema_element(out, element);
    out.field_i64(3, metadata.num_rows);
    out.field_list(4, Type::Struct, metadata.row_groups.size());
    for (const auto& group : metadata.row_groups) write_row_group(out, group);
    if (!metadata.key_value_metadata.empty()) {
        out.field_list(5, Type::Struct, metadata.key_value_metadata.size());
        for (const auto& entry : metadata.key_value_metadata) {
            out.begin_struct();
            out.field_binary(1, entry.key);
            if (entry.value) out.field_binary(2, *entry.value);
            out.end_struct();
        }
    }
    if (metadata.created_by) out.field_binary(6, *metadata.created_by);
    out.end_struct();
    return out.take();
}

// version, schema, num_rows and row_groups are required. key_value_metadata and created_by stay
// empty when absent, and the three struct lists fail on elements of other types.
Result<FileMetaData> decode_file_metadata(std::string_view bytes) {
    CompactReader in(bytes);
    FileMetaData metadata;
    RequiredFields required("FileMetaData", {{1, "version"}, {2, "schema"}, {3, "num_rows"}, {4, "row_groups"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1: return store(in.read_i32(type), metadata.version);
            case 2: return read_struct_list(in, type, metadata.schema, read_schema_element);
            case 3: return store(in.read_i64(type), metadata.num_rows);
            case 4: return read_struct_list(in, type, metadata.row_groups, read_row_group);
            case 5: return read_struct_list(in, type, metadata.key_value_metadata, read_key_value);
            case 6: return store(in.read_binary(type), metadata.created_by);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    return metadata;
}

// Fields 1 to 3 are always written. The v1 data page header goes under field 5 and the v2 one
// under field 8, each only when present.
std::string encode_page_header(const PageHeader& header) {
    CompactWriter out;
    out.begin_struct();
    out.field_i32(1, header.type);
    out.field_i32(2, header.uncompressed_page_size);
    out.field_i32(3, header.compressed_page_size);
    if (header.data_page_header) {
        const DataPageHeader& data = *header.data_page_header;
        out.field_struct(5);
        out.field_i32(1, data.num_values);
        out.field_i32(2, data.encoding);
        out.field_i32(3, data.definition_level_encoding);
        out.field_i32(4, data.repetition_level_encoding);
        out.end_struct();
    }
    if (header.data_page_header_v2) {
        const DataPageHeaderV2& data = *header.data_page_header_v2;
        out.field_struct(8);
        out.field_i32(1, data.num_values);
        out.field_i32(2, data.num_nulls);
        out.field_i32(3, data.num_rows);
        out.field_i32(4, data.encoding);
        out.field_i32(5, data.definition_levels_byte_length);
        out.field_i32(6, data.repetition_levels_byte_length);
        out.field_bool(7, data.is_compressed);
        out.end_struct();
    }
    out.end_struct();
    return out.take();
}

// bytes may run on past the header into the page data. The reader stops at the end of the struct,
// and that position goes into size so the caller can find the page bytes that follow. size is
// assigned only on success.
Result<PageHeader> decode_page_header(std::string_view bytes, size_t& size) {
    CompactReader in(bytes);
    PageHeader header;
    RequiredFields required("PageHeader", {{1, "type"}, {2, "uncompressed_page_size"}, {3, "compressed_page_size"}});
    VYK_TRY(in.read_struct([&](int16_t id, Type type) -> Status {
        required.seen(id);
        switch (id) {
            case 1: return store(in.read_i32(type), header.type);
            case 2: return store(in.read_i32(type), header.uncompressed_page_size);
            case 3: return store(in.read_i32(type), header.compressed_page_size);
            case 5:
                if (type != Type::Struct) return in.skip(type);
                return store(read_data_page_header(in), header.data_page_header);
            case 8:
                if (type != Type::Struct) return in.skip(type);
                return store(read_data_page_header_v2(in), header.data_page_header_v2);
            default: return in.skip(type);
        }
    }));
    VYK_TRY(required.check());
    size = in.position();
    return header;
}

}  // namespace vyk::parquet
