// Files the writer makes, read back by the reader: every flat type with its
// nulls and edge values, the schema with its metadata, pages and row groups
// cut small, batch sizes, and types restored with and without the Arrow
// schema in the metadata.
#include <gtest/gtest.h>

#include "columnar/builder.hpp"
#include "columnar/kv_batch.hpp"
#include "parquet_fixture.hpp"

namespace vyk::parquet {
namespace {

using namespace testing;
using columnar::TypeId;

std::vector<size_t> row_counts(const std::vector<RecordBatchRef>& batches) {
    std::vector<size_t> rows;
    for (const auto& batch : batches) rows.push_back(batch->num_rows());
    return rows;
}

RecordBatchRef kv_rows(size_t n) {
    columnar::KvPairs pairs;
    // Key "key" plus the row number; the value is i % 7 copies of letter i % 26, so row 9 holds
    // "jj".
    for (size_t i = 0; i < n; ++i) pairs.emplace_back("key" + std::to_string(i), std::string(i % 7, char('a' + i % 26)));
    return *columnar::kv_batch_from_pairs(std::move(pairs));
}

TEST(ParquetRoundTrip, EveryFlatTypeReadsBackAsWritten) {
    const RecordBatchRef flat = flat_types_batch();
    // Nulls and edge values appear at several row positions and across batch boundaries.
    const RecordBatchRef batch = concatenated(flat->schema(), {flat, flat->slice(1, 3), flat});
    const struct {
        const char* name;
        WriterOptions options;
    } cases[] = {
        {"defaults", {}},
        {"uncompressed", {.codec = Codec::Uncompressed}},
        {"pages of 2 rows", {.data_page_rows = 2}},
        {"pages of 8 bytes", {.data_page_bytes = 8}},
        {"row groups of 3 rows", {.max_row_group_rows = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write_bytes(batch, c.options);
        auto reader = FileReader::open(file);
        ASSERT_TRUE(reader) << reader.error().display();
        // The schema must come back equal, metadata included, and the described values are
        // compared after concatenation, so the batch sizes the reader picks do not matter.
        EXPECT_EQ(*reader->schema(), *batch->schema());
        EXPECT_EQ(reader->num_rows(), int64_t(batch->num_rows()));
        const auto batches = read_bytes(file);
        EXPECT_EQ(described(concatenated(batch->schema(), batches)), described(batch));
    }
}

TEST(ParquetRoundTrip, PagesAndRowGroupsFollowTheLimits) {
    const RecordBatchRef batch = kv_rows(50);
    // 50 rows in groups of at most 20 give groups of 20, 20 and 10.
    const FileMetaData footer = footer_of(write_bytes(batch, {.max_row_group_rows = 20, .data_page_rows = 8}));
    ASSERT_EQ(footer.row_groups.size(), 3u);
    EXPECT_EQ(footer.row_groups[2].num_rows, 10);
    EXPECT_EQ(footer.num_rows, 50);
    // Every column chunk of 20 rows is three pages of 8, 8 and 4 values.
    const std::string file = write_bytes(batch, {.max_row_group_rows = 20, .data_page_rows = 8});
    const ColumnMetaData& first = *footer.row_groups[0].columns[1].meta_data;
    std::vector<int32_t> page_values;
    // Each step skips one encoded page header and its compressed body, and the loop stops once the
    // chunk's total_compressed_size is covered, so that total must include the headers.
    for (size_t pos = size_t(first.data_page_offset); pos < size_t(first.data_page_offset + first.total_compressed_size);) {
        size_t size = 0;
        auto header = decode_page_header(std::string_view(file).substr(pos), size);
        ASSERT_TRUE(header);
        page_values.push_back(header->data_page_header->num_values);
        pos += size + size_t(header->compressed_page_size);
    }
    EXPECT_EQ(page_values, (std::vector<int32_t>{8, 8, 4}));
    // Column 1 of the key-value batch is "value"; Snappy is the default codec.
    EXPECT_EQ(first.path_in_schema, (std::vector<std::string>{"value"}));
    EXPECT_EQ(first.codec, int32_t(Codec::Snappy));
}

TEST(ParquetRoundTrip, BatchesHoldAtMost1024RowsWithinARowGroup) {
    const RecordBatchRef batch = kv_rows(2500);
    const auto one_group = read_bytes(write_bytes(batch));
    // One row group of 2500 rows gives 1024, 1024 and 452 (2500 - 2048). With groups of 1500, the
    // first group splits into 1024 and 476 and the second fits in 1000, so batches never cross a
    // row group.
    EXPECT_EQ(row_counts(one_group), (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_EQ(described(concatenated(batch->schema(), one_group)), described(batch));
    EXPECT_EQ(row_counts(read_bytes(write_bytes(batch, {.max_row_group_rows = 1500}))),
              (std::vector<size_t>{1024, 476, 1000}));
}

TEST(ParquetRoundTrip, ABatchWithoutRowsMakesAFileWithoutRowGroups) {
    const RecordBatchRef empty = flat_types_batch()->slice(0, 0);
    const std::string file = write_bytes(empty);
    // A file without rows has no row groups, yet the reader still restores the schema and yields
    // no batches.
    EXPECT_TRUE(footer_of(file).row_groups.empty());
    auto reader = FileReader::open(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(*reader->schema(), *empty->schema());
    EXPECT_TRUE(read_bytes(file).empty());
}

TEST(ParquetRoundTrip, FramingAndArrowSchemaMetadata) {
    const std::string file = write_bytes(kv_rows(3));
    EXPECT_EQ(file.substr(0, 4), "PAR1");
    EXPECT_EQ(file.substr(file.size() - 4), "PAR1");
    const FileMetaData footer = footer_of(file);
    ASSERT_EQ(footer.key_value_metadata.size(), 1u);
    EXPECT_EQ(footer.key_value_metadata[0].key, "ARROW:schema");
    EXPECT_EQ(footer.created_by, std::string(kCreatedBy));
    // The root entry plus the two leaves key and value.
    ASSERT_EQ(footer.schema.size(), 3u);
    EXPECT_EQ(footer.schema[1].name, "key");
    EXPECT_EQ(footer.schema[1].repetition, int32_t(Repetition::Required));
    EXPECT_EQ(footer.schema[1].type, int32_t(PhysicalType::ByteArray));
}

TEST(ParquetRoundTrip, WithoutTheArrowSchemaTypesFollowTheAnnotations) {
    const RecordBatchRef batch = flat_types_batch();
    // Clearing the metadata removes the stored Arrow schema, so the reader must build types from
    // the Parquet annotations alone.
    const std::string file =
        with_footer(write_bytes(batch), [](FileMetaData& footer) { footer.key_value_metadata.clear(); });
    auto reader = FileReader::open(file);
    ASSERT_TRUE(reader) << reader.error().display();
    std::vector<std::string> types;
    for (const auto& field : reader->schema()->fields())
        types.push_back(field->name() + ":" + field->type().name() + (field->nullable() ? "" : " not null"));
    // Columns whose Arrow type has no matching annotation, such as d64 and ts_s_utc, come back as
    // Int64.
    EXPECT_EQ(types, (std::vector<std::string>{
                         "id:Int64 not null", "nothing:Null", "flag:Boolean", "i8:Int8", "i16:Int16", "i32:Int32",
                         "i64:Int64", "u8:UInt8", "u16:UInt16", "u32:UInt32", "u64:UInt64", "f32:Float32",
                         "f64:Float64", "d32:Date32", "d64:Int64", "ts_us:Timestamp(Microsecond, None)",
                         "ts_s_utc:Int64", "bin:Binary", "text:Utf8"}));
    EXPECT_TRUE(reader->schema()->metadata().empty());
    const auto batches = read_bytes(file);
    ASSERT_EQ(batches.size(), 1u);
    // The same stored numbers under the plainer types.
    EXPECT_EQ(columnar::testing::texts(*batches[0]->column(14)),
              columnar::testing::texts(*columnar::testing::int64s({0, std::nullopt, 1704067200000, -86400000})));
    // Column 18, "text", comes back identical to the original.
    EXPECT_EQ(described(batches[0])["batches"][0]["columns"][18], described(batch)["batches"][0]["columns"][18]);
}

TEST(ParquetRoundTrip, NestedTypesAreRefusedByTheWriter) {
    auto schema = columnar::testing::all_types_schema();
    columnar::ipc::StringSink sink;
    auto writer = FileWriter::open(sink, schema);
    ASSERT_FALSE(writer);
    EXPECT_TRUE(writer.error().is<err::Parquet>());
    // all_types_schema holds a struct field 'pair', and the writer refuses it at open, before any
    // batch.
    EXPECT_NE(writer.error().display().find("'pair'"), std::string::npos) << writer.error().display();
}

}  // namespace
}  // namespace vyk::parquet
