// The pieces under the reader and writer: Thrift compact metadata (round
// trip, fields skipped, required fields), the hybrid level encoding, and
// data pages v2, which the writer does not make.
#include <gtest/gtest.h>

#include <random>

#include "parquet/compression.hpp"
#include "parquet/levels.hpp"
#include "parquet/thrift_compact.hpp"
#include "parquet_fixture.hpp"

namespace vyk::parquet {
namespace {

using namespace testing;
using thrift::CompactWriter;
using thrift::Type;

// Metadata with values that test the encoding's range: an unsigned 16-bit logical type with
// converted type 12, a UTC nanosecond timestamp, sizes of 2^20 and 2^33, a column chunk with a
// file_path, a file_offset of -1 and no meta_data, and a key with no value.
FileMetaData sample_metadata() {
    LogicalType timestamp{.kind = LogicalType::Timestamp, .adjusted_to_utc = true, .unit = TimeUnit::Nanos};
    LogicalType integer{.kind = LogicalType::Integer, .bit_width = 16, .is_signed = false};
    FileMetaData metadata;
    // The root element has children but no type; the two leaves follow it in order.
    metadata.schema = {{.name = "schema", .num_children = 2},
                       {.type = 1, .repetition = 1, .name = "u16", .converted_type = 12, .logical_type = integer},
                       {.type = 2, .repetition = 0, .name = "ts", .logical_type = timestamp}};
    metadata.num_rows = 1 << 20;
    ColumnMetaData column{.type = 2, .encodings = {0, 3}, .path_in_schema = {"ts"}, .codec = 1, .num_values = 1 << 20,
                          .total_uncompressed_size = int64_t(1) << 33, .total_compressed_size = 77,
                          .data_page_offset = 4, .dictionary_page_offset = 9};
    metadata.row_groups = {{.columns = {{.file_offset = 4, .meta_data = column}, {.file_path = "f", .file_offset = -1}},
                            .total_byte_size = 99, .num_rows = 1 << 20}};
    metadata.key_value_metadata = {{"k", "v"}, {"no value", std::nullopt}};
    metadata.created_by = "me";
    return metadata;
}

// Encodes and decodes the sample, then checks the fields that are optional, 64-bit or nested.
TEST(ParquetThrift, FileMetadataRoundTrips) {
    const FileMetaData in = sample_metadata();
    auto out = decode_file_metadata(encode_file_metadata(in));
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->schema.size(), 3u);
    EXPECT_EQ(out->schema[0].num_children, 2);
    // The root had no type set, so the decoded root must have none either, rather than a zero.
    EXPECT_FALSE(out->schema[0].type);
    EXPECT_EQ(out->schema[1].logical_type, in.schema[1].logical_type);
    EXPECT_EQ(out->schema[1].converted_type, 12);
    EXPECT_EQ(out->schema[2].logical_type, in.schema[2].logical_type);
    EXPECT_EQ(out->num_rows, 1 << 20);
    const ColumnMetaData& column = *out->row_groups.at(0).columns.at(0).meta_data;
    EXPECT_EQ(column.encodings, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(column.path_in_schema, (std::vector<std::string>{"ts"}));
    // 2^33 survives, so the i64 field is not cut to 32 bits on either side.
    EXPECT_EQ(column.total_uncompressed_size, int64_t(1) << 33);
    EXPECT_EQ(column.dictionary_page_offset, 9);
    EXPECT_EQ(out->row_groups[0].columns[1].file_path, "f");
    EXPECT_EQ(out->row_groups[0].columns[1].file_offset, -1);
    EXPECT_EQ(out->key_value_metadata[1].key, "no value");
    // A key written without a value decodes as an absent value, not as an empty string.
    EXPECT_FALSE(out->key_value_metadata[1].value);
    EXPECT_EQ(out->created_by, "me");
}

// A FileMetaData written by hand, with fields of every kind the reader
// does not know between the ones it needs, and long deltas of field ids.
TEST(ParquetThrift, UnknownFieldsAreSkipped) {
    // Fields 1 (version), 2 (schema), 3 (num_rows) and 4 (row_groups) are the ones the decoder
    // needs; every other field id here is unknown to it.
    CompactWriter out;
    out.begin_struct();
    out.field_i32(1, 2);
    out.field_list(2, Type::Struct, 1);
    out.begin_struct();
    out.field_binary(4, "root");
    // Inside the single schema element, after its name, an unknown struct with an empty list of
    // lists and a bool, which must be skipped whole before the element closes.
    out.field_struct(40);  // an unknown struct holding a list of lists
    out.field_list(1, Type::List, 0);
    out.field_bool(3, true);
    out.end_struct();
    out.end_struct();
    out.field_i64(3, 0);
    out.field_list(4, Type::Struct, 0);
    // Unknown fields 20, 21 and 300 take the long form of the field header, since Thrift compact
    // fits only deltas of 1 to 15 in the short one; the step back from 300 to 6 takes it too.
    out.field_i8(20, -3);
    out.field_list(21, Type::Binary, 20);
    // 20 strings of lengths 0 to 19, so skipping a binary list must read each length.
    for (int i = 0; i < 20; ++i) out.binary(std::string(size_t(i), 'x'));
    out.field_bool(300, false);
    out.field_binary(6, "writer");
    out.end_struct();
    auto metadata = decode_file_metadata(out.bytes());
    ASSERT_TRUE(metadata) << metadata.error().display();
    EXPECT_EQ(metadata->version, 2);
    EXPECT_EQ(metadata->schema.at(0).name, "root");
    EXPECT_EQ(metadata->created_by, "writer");
}

TEST(ParquetThrift, DamageAndMissingFieldsAreParquetErrors) {
    const std::string good = encode_file_metadata(sample_metadata());
    // Has fields 1, 2 and 4 but not the required field 3, num_rows.
    CompactWriter no_rows;
    no_rows.begin_struct();
    no_rows.field_i32(1, 1);
    no_rows.field_list(2, Type::Struct, 0);
    no_rows.field_list(4, Type::Struct, 0);
    no_rows.end_struct();
    // 200 struct headers opened and never closed; the decoder must stop at its depth limit before
    // it reaches the end of the data.
    CompactWriter deep;  // unknown struct fields nested 200 deep
    deep.begin_struct();
    for (int i = 0; i < 200; ++i) deep.field_struct(30);
    // Each bad input is paired with words its error message must contain.
    const struct {
        const char* words;
        std::string bytes;
    } cases[] = {
        {"lacks its required field num_rows", no_rows.take()},
        {"nesting too deep", deep.take()},
        {"list longer than the data", std::string("\x29\xFC\xFF\xFF\x7F", 5)},
        {"unexpected end of data", good.substr(0, good.size() - 1)},
    };
    // Every case must fail with an err::Parquet error, not a crash or a different error kind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        auto metadata = decode_file_metadata(c.bytes);
        ASSERT_FALSE(metadata);
        EXPECT_TRUE(metadata.error().is<err::Parquet>());
        EXPECT_NE(metadata.error().display().find(c.words), std::string::npos) << metadata.error().display();
    }
}

// Decodes n levels in steps of min(remaining, 3 + at % 11): 3, then 6, then 12, then 13 at 21,
// then 4 at 34, so batch edges fall inside runs.
std::vector<uint8_t> decoded_levels(const std::string& encoded, size_t n) {
    std::vector<uint8_t> out(n);
    LevelDecoder decoder(encoded, 1);
    // In uneven steps, as batches cut across runs.
    for (size_t at = 0; at < n;) {
        const size_t step = std::min(n - at, size_t(3 + at % 11));
        EXPECT_TRUE(decoder.decode(std::span(out).subspan(at, step), 1));
        at += step;
    }
    return out;
}

TEST(ParquetLevels, HybridRunsRoundTrip) {
    // A fixed seed keeps the mixed case the same on every run.
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> cases = {
        {1}, {0}, std::vector<uint8_t>(8, 1), std::vector<uint8_t>(7, 0), std::vector<uint8_t>(1000, 1),
        {1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    };
    std::vector<uint8_t> mixed;
    // About one level in four is 0, giving short runs of every length, then 300 zeros end in a
    // long run.
    for (int i = 0; i < 5000; ++i) mixed.push_back(random() % 4 == 0 ? 0 : 1);
    for (int i = 0; i < 300; ++i) mixed.push_back(0);
    cases.push_back(mixed);
    for (const auto& levels : cases) {
        std::string encoded;
        encode_levels(levels, 1, encoded);
        EXPECT_EQ(decoded_levels(encoded, levels.size()), levels) << "of " << levels.size() << " levels";
    }
    std::string long_run;
    encode_levels(std::vector<uint8_t>(1000, 1), 1, long_run);
    // 1000 ones become a single RLE run: a two-byte varint header holding 1000 << 1 = 2000, then
    // the value 1 in one byte.
    EXPECT_EQ(long_run, std::string("\xD0\x0F\x01", 3));
}

TEST(ParquetLevels, DamagedRunsAreParquetErrors) {
    const struct {
        const char* words;
        std::string bytes;
    } cases[] = {
        {"fewer levels", std::string("\x04\x01", 2)},           // 2 ones for 3 levels
        {"above the column's maximum", std::string("\x06\x02", 2)},
        {"bit-packed run longer", std::string("\x05\xFF", 2)},  // 2 groups in 1 byte
        {"empty run", std::string("\x00\x01", 2)},
        {"RLE run longer", std::string("\x06", 1)},
    };
    // Each case asks for 3 levels with a maximum of 1 and must fail with an err::Parquet error
    // containing its words.
    for (const auto& c : cases) {
        std::vector<uint8_t> out(3);
        LevelDecoder decoder(c.bytes, 1);
        Status decoded = decoder.decode(out, 1);
        ASSERT_FALSE(decoded) << c.words;
        EXPECT_TRUE(decoded.error().is<err::Parquet>());
        EXPECT_NE(decoded.error().display().find(c.words), std::string::npos) << decoded.error().display();
    }
}

// One nullable Binary column "b" of rows "x", null, "yz" in a data page v2,
// its values compressed or not.
std::string page_v2_file(bool compressed) {
    // Definition levels 1, 0, 1: the middle row is the null.
    std::string levels;
    encode_levels(std::vector<uint8_t>{1, 0, 1}, 1, levels);
    // PLAIN byte arrays for the two non-null rows only: a 4-byte little-endian length before each
    // value, 4 + 1 + 4 + 2 = 11 bytes.
    std::string values = std::string("\x01\0\0\0x\x02\0\0\0yz", 11);
    std::string stored;
    // In a v2 page only the values are compressed; the levels stay raw ahead of them, so both page
    // sizes count the levels once plus the values as stored.
    compress(compressed ? Codec::Snappy : Codec::Uncompressed, values, stored);
    PageHeader header{.type = int32_t(PageType::DataPageV2),
                      .uncompressed_page_size = int32_t(levels.size() + values.size()),
                      .compressed_page_size = int32_t(levels.size() + stored.size()),
                      .data_page_header_v2 = DataPageHeaderV2{.num_values = 3, .num_nulls = 1, .num_rows = 3,
                                                              .definition_levels_byte_length = int32_t(levels.size()),
                                                              .is_compressed = compressed}};
    const std::string page = encode_page_header(header) + levels + stored;
    FileMetaData metadata;
    metadata.schema = {{.name = "schema", .num_children = 1},
                       {.type = int32_t(PhysicalType::ByteArray), .repetition = 1, .name = "b"}};
    metadata.num_rows = 3;
    // The column's codec is 1 for both variants; the page header's is_compressed is what tells the
    // reader whether the values were compressed.
    ColumnMetaData column{.type = int32_t(PhysicalType::ByteArray), .path_in_schema = {"b"}, .codec = 1,
                          .num_values = 3, .total_compressed_size = int64_t(page.size()), .data_page_offset = 4};
    metadata.row_groups = {{.columns = {{.file_offset = 4, .meta_data = column}}, .num_rows = 3}};
    const std::string footer = encode_file_metadata(metadata);
    const auto length = uint32_t(footer.size());
    // Layout: magic, page, footer, the footer's length in 4 bytes, magic.
    return "PAR1" + page + footer + std::string(reinterpret_cast<const char*>(&length), 4) + "PAR1";
}

// Both variants must read back as one batch with the Binary type inferred from the byte array
// column.
TEST(ParquetPages, DataPagesV2AreRead) {
    for (bool compressed : {true, false}) {
        const auto batches = read_bytes(page_v2_file(compressed));
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0]->schema()->field(0)->type().id(), columnar::TypeId::Binary);
        // Texts shows binary values in hex: "x" as 78 and "yz" as 797a, with the null between
        // them.
        EXPECT_EQ(columnar::testing::texts(*batches[0]->column(0)), (columnar::testing::Texts{"78", "null", "797a"}));
    }
}

}  // namespace
}  // namespace vyk::parquet
