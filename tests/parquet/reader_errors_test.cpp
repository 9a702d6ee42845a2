// What the reader refuses: well-formed files that use what it does not
// read (each error names the thing), damaged files (Parquet errors, never a
// crash), and values their Arrow type cannot hold (Arrow errors).
#include <gtest/gtest.h>

#include "columnar/ipc/writer.hpp"
#include "columnar/kv_batch.hpp"
#include "parquet/levels.hpp"
#include "parquet_fixture.hpp"
#include "util/base64.hpp"

namespace vyk::parquet {
namespace {

using namespace testing;
using columnar::TypeId;

// Column 0 holds keys "k0", "k1" and so on and column 1 the matching "v" values; the footer and
// page-header edits below index into these two columns.
RecordBatchRef small_kv_rows(size_t n) {
    columnar::KvPairs pairs;
    for (size_t i = 0; i < n; ++i) pairs.emplace_back("k" + std::to_string(i), "v" + std::to_string(i));
    return *columnar::kv_batch_from_pairs(std::move(pairs));
}

// A two-row file of a nullable Int32 column "n" and a nullable Binary "b".
std::string nullable_file() {
    using namespace columnar::testing;
    auto schema = columnar::make_schema({columnar::make_field("n", TypeId::Int32), columnar::make_field("b", TypeId::Binary)});
    // 300 does not fit in an Int8 and "\xff" alone is not valid UTF-8; the Arrow-error cases below
    // rely on both values.
    return write_bytes(*columnar::RecordBatch::make(schema, {int32s({300, std::nullopt}), strings({"\xff", "ok"}, TypeId::Binary)}));
}

// The error of reading every batch of the file.
EngineError read_error(const std::string& file) {
    auto batches = read_file_bytes(file);
    EXPECT_FALSE(batches) << "the file was read";
    // When the file reads without error, a Storage error stands in, so the caller's check for a
    // Parquet or Arrow error fails instead of reading an absent error.
    return batches ? EngineError(err::Storage{"no error"}) : batches.error();
}

void expect_parquet_error(const std::string& file, const std::string& words) {
    // The error must be of the Parquet kind and its text must contain the expected words.
    const EngineError error = read_error(file);
    EXPECT_TRUE(error.is<err::Parquet>()) << error.debug();
    EXPECT_NE(error.display().find(words), std::string::npos) << error.display();
}

TEST(ParquetReaderRefusals, ErrorsNameWhatIsNotRead) {
    // Each case below changes one field of this four-row file's footer or of the first page header
    // of one column, so the file stays well-formed apart from that one change.
    const std::string file = write_bytes(small_kv_rows(4));
    const struct {
        const char* words;
        std::string file;
    } cases[] = {
        {"ZSTD", with_footer(file, [](FileMetaData& f) { f.row_groups[0].columns[1].meta_data->codec = 6; })},
        {"dictionary page",
         with_footer(file, [](FileMetaData& f) { f.row_groups[0].columns[0].meta_data->dictionary_page_offset = 4; })},
        {"another file", with_footer(file, [](FileMetaData& f) { f.row_groups[0].columns[0].file_path = "x.parquet"; })},
        {"DICTIONARY_PAGE", with_page_header(file, 0, [](PageHeader& h) { h.type = int32_t(PageType::DictionaryPage); })},
        {"RLE_DICTIONARY",
         with_page_header(file, 1, [](PageHeader& h) { h.data_page_header->encoding = int32_t(Encoding::RleDictionary); })},
        {"INT96", with_footer(file, [](FileMetaData& f) {
             // The stored Arrow schema is removed as well, so the reader has to take the column's
             // type from the Parquet schema entry; schema[0] is the root and schema[1] the key
             // column.
             f.schema[1].type = int32_t(PhysicalType::Int96);
             f.key_value_metadata.clear();
         })},
        {"DECIMAL", with_footer(file, [](FileMetaData& f) {
             f.schema[1].type = int32_t(PhysicalType::Int32);
             f.schema[1].logical_type.kind = LogicalType::Decimal;
             f.key_value_metadata.clear();
         })},
        {"nested", with_footer(file, [](FileMetaData& f) { f.schema[1].repetition = int32_t(Repetition::Repeated); })},
        {"nested", with_footer(file, [](FileMetaData& f) {
             // The root gets one child and the key entry loses its type but gains a child, which
             // turns it into a group, so the tree describes a nested column.
             f.schema[0].num_children = 1;
             f.schema[1].type.reset();
             f.schema[1].num_children = 1;
         })},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the expected words of its case.
        SCOPED_TRACE(c.words);
        expect_parquet_error(c.file, c.words);
    }
}

TEST(ParquetReaderRefusals, OptionalColumnsNeedRleLevels) {
    // Column 0 is the optional "n", so its page carries definition levels; the edit only changes
    // how those levels are said to be encoded.
    expect_parquet_error(with_page_header(nullable_file(), 0,
                                          [](PageHeader& h) {
                                              h.data_page_header->definition_level_encoding =
                                                  int32_t(Encoding::BitPacked);
                                          }),
                         "BIT_PACKED");
}

TEST(ParquetReaderDamage, FramingAndFooter) {
    const std::string file = write_bytes(small_kv_rows(4));
    std::string long_footer = file;
    // The four bytes before the trailing magic hold the footer length in little-endian order;
    // writing 0x7f into the third of them adds about 0x7f << 16 = 8323072 to the length, which is
    // far more than the file holds.
    long_footer[file.size() - 6] = '\x7f';
    // "PAR" is 3 bytes, while the smallest file needs 12: a leading magic, the length and a
    // trailing magic. The last case keeps the data but puts 8 bytes of 0x05 where the footer was,
    // with a length of 8, so the footer cannot be decoded.
    const struct {
        const char* words;
        std::string file;
    } cases[] = {
        {"Parquet file too small. Size is 3 but need 12", "PAR"},
        {"magic", "XAR1" + file.substr(4)},
        {"magic", file.substr(0, file.size() - 1) + "X"},
        {"exceeds the file", long_footer},
        {"thrift", file.substr(0, footer_start(file)) + std::string(8, '\x05') + std::string("\x08\0\0\0PAR1", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        expect_parquet_error(c.file, c.words);
    }
}

TEST(ParquetReaderDamage, CountsAndOffsetsAreCheckedAgainstTheFile) {
    const std::string file = write_bytes(small_kv_rows(4));
    // Each case makes one count, size or offset disagree with the file or with another count. A
    // data page offset of 2 falls inside the leading magic, 2^40 rows cannot fit in so small a
    // file, page counts of 5 and 3 miss the chunk's 4 values, and an uncompressed size one byte
    // too large no longer matches what Snappy decompresses.
    const struct {
        const char* words;
        std::string file;
    } cases[] = {
        {"declares 5 rows", with_footer(file, [](FileMetaData& f) { f.num_rows = 5; })},
        {"5 values in a row group of 4",
         with_footer(file, [](FileMetaData& f) { f.row_groups[0].columns[0].meta_data->num_values = 5; })},
        {"outside the file's data",
         with_footer(file, [](FileMetaData& f) { f.row_groups[0].columns[1].meta_data->total_compressed_size += 1000; })},
        {"outside the file's data",
         with_footer(file, [](FileMetaData& f) { f.row_groups[0].columns[0].meta_data->data_page_offset = 2; })},
        {"out of proportion", with_footer(file, [](FileMetaData& f) { f.num_rows = f.row_groups[0].num_rows = int64_t(1) << 40; })},
        {"column chunks for 2 columns", with_footer(file, [](FileMetaData& f) { f.row_groups[0].columns.pop_back(); })},
        {"more values than its column chunk",
         with_page_header(file, 0, [](PageHeader& h) { h.data_page_header->num_values = 5; })},
        {"ends before all of its values",
         with_page_header(file, 0, [](PageHeader& h) { h.data_page_header->num_values = 3; })},
        {"snappy", with_page_header(file, 1, [](PageHeader& h) { h.uncompressed_page_size += 1; })},
        {"ARROW:schema", with_footer(file, [](FileMetaData& f) { f.key_value_metadata[0].value = "not base64!"; })},
        {"ARROW:schema", with_footer(file, [](FileMetaData& f) {
             // This Arrow schema is valid base64 and a valid IPC message, but it has no fields for
             // the file's two columns.
             f.key_value_metadata[0].value =
                 base64_encode(columnar::ipc::encode_schema_message(*columnar::make_schema({})));
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        expect_parquet_error(c.file, c.words);
    }
}

TEST(ParquetReaderDamage, ValuesTheirArrowTypeCannotHoldAreArrowErrors) {
    const std::string file = nullable_file();
    // The stored Arrow schema now claims Int8 for "n", so the 300 in row 0 cannot be held.
    const std::string narrowed = with_footer(file, [](FileMetaData& f) {
        auto schema = columnar::make_schema({columnar::make_field("n", TypeId::Int8), columnar::make_field("b", TypeId::Binary)});
        f.key_value_metadata[0].value = base64_encode(columnar::ipc::encode_schema_message(*schema));
    });
    // Without the Arrow schema, the String annotation makes "b" text, and its "\xff" value is not
    // valid UTF-8.
    const std::string as_text = with_footer(file, [](FileMetaData& f) {
        f.key_value_metadata.clear();
        f.schema[2].logical_type.kind = LogicalType::String;
    });
    for (const std::string* damaged : {&narrowed, &as_text}) {
        const EngineError error = read_error(*damaged);
        EXPECT_TRUE(error.is<err::Arrow>()) << error.debug();
    }
    // The narrowing error names the value that did not fit.
    EXPECT_NE(read_error(narrowed).display().find("300"), std::string::npos);
}

// Any cut or flipped byte of a small file gives a result or a clean error;
// the sanitizer builds make this a memory-safety check.
TEST(ParquetReaderDamage, EveryCutAndFlippedByteIsSafe) {
    const std::string file = nullable_file();
    for (size_t pos = 0; pos < file.size(); ++pos) {
        // Every cut is shorter than the whole file and must be refused.
        EXPECT_FALSE(read_file_bytes(file.substr(0, pos))) << "cut at " << pos;
        // A flipped byte may land in a value and still read, so only the kind of any failure is
        // checked, never that the read fails.
        for (const uint8_t flip : {0x01, 0x80, 0xff}) {
            std::string damaged = file;
            damaged[pos] = char(uint8_t(damaged[pos]) ^ flip);
            auto batches = read_file_bytes(damaged);
            if (!batches) {
                EXPECT_TRUE(batches.error().is<err::Parquet>() || batches.error().is<err::Arrow>());
            }
        }
    }
}

}  // namespace
}  // namespace vyk::parquet
