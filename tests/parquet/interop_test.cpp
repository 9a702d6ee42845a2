// The engine's side of the interoperability check with an independent
// Parquet implementation (interop/check_parquet.mjs). These tests run only
// inside the CTest chain of interop/interop.cmake, which sets
// VYK_INTEROP_DIR; elsewhere they skip.
#include <gtest/gtest.h>

#include <filesystem>

#include "columnar/kv_batch.hpp"
#include "parquet_fixture.hpp"
#include "storage/ros.hpp"
#include "support/interop_files.hpp"

namespace vyk::parquet {
namespace {

using namespace testing;

using vyk::testing::interop_dir;
using vyk::testing::read_file;
using vyk::testing::write_file;

// A file as the batch tier's flush writes it: 2500 rows of keys and values,
// a deletion marker among them, in data/ros/t under the working directory.
std::string ros_file(const std::filesystem::path& dir, RecordBatchRef& written) {
    // The flush writes under data/ros relative to the working directory, so the function moves
    // into the interop directory and moves back before returning; the checks use EXPECT rather
    // than ASSERT so a failure cannot return early and leave the process in the wrong directory.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // Clears files left by an earlier run, so the directory listing further down finds only the
    // file this flush writes.
    std::filesystem::remove_all("data");
    VersionStore tier{std::make_shared<BatchStore>()};
    // The tier was built with a BatchStore just above, so std::get finds that alternative and does
    // not throw.
    BatchStore& batches = *std::get<std::shared_ptr<BatchStore>>(tier.tier);
    KvPairs rows;
    // Value lengths cycle 0..39 and each byte is the row number cut to a char, so row 45 holds
    // five bytes of 45 and every multiple of 40 holds an empty value.
    for (int i = 0; i < 2500; ++i) rows.push_back({"k" + std::to_string(i), std::string(size_t(i % 40), char(i))});
    EXPECT_TRUE(batches.put_rows("t", std::move(rows)));
    EXPECT_TRUE(batches.put("t", "k7", ""));
    // The merge of what the store holds for "t" is taken before the flush; it is the batch that
    // ros.json describes for the other reader.
    written = *columnar::merge_batches(batches.lookup("t"));
    EXPECT_TRUE(write_ros_file(tier, "t"));
    // Takes the first entry of data/ros/t, so the flush must leave exactly one file there.
    const std::string bytes = read_file(std::filesystem::directory_iterator("data/ros/t")->path());
    std::filesystem::current_path(previous);
    return bytes;
}

TEST(ParquetInterop, WriteFilesForNode) {
    const auto dir = interop_dir();
    if (dir.empty()) GTEST_SKIP() << "run by the interop CTest chain";
    std::filesystem::create_directories(dir);
    const RecordBatchRef flat = flat_types_batch();
    // The middle slice starts on row 1, the null row, so nulls also fall away from the start of a
    // batch.
    const RecordBatchRef batch = concatenated(flat->schema(), {flat, flat->slice(1, 3), flat});
    // Row groups of at most 8 rows and pages of 3 rows make the other reader follow several groups
    // and several pages per column chunk.
    write_file(dir / "flat.parquet", write_bytes(batch, {.max_row_group_rows = 8, .data_page_rows = 3}));
    write_file(dir / "flat.json", described(batch).dump(1));
    RecordBatchRef kv;
    write_file(dir / "ros.parquet", ros_file(dir, kv));
    write_file(dir / "ros.json", described(kv).dump(1));
}

TEST(ParquetInterop, ReadFilesFromNode) {
    const auto dir = interop_dir();
    if (dir.empty()) GTEST_SKIP() << "run by the interop CTest chain";
    const std::string plain = read_file(dir / "node_binary.parquet");
    auto reader = FileReader::open(plain);
    ASSERT_TRUE(reader) << reader.error().display();
    ASSERT_EQ(reader->schema()->num_fields(), 2u);
    EXPECT_EQ(reader->schema()->field(0)->type().id(), columnar::TypeId::Binary);
    EXPECT_FALSE(reader->schema()->field(0)->nullable());
    EXPECT_TRUE(reader->schema()->field(1)->nullable());
    const auto batches = read_bytes(plain);
    size_t row = 0;
    for (const auto& batch : batches) {
        // The reader hands out batches of at most 1024 rows, so the row counter runs across
        // batches.
        ASSERT_LE(batch->num_rows(), 1024u);
        for (size_t i = 0; i < batch->num_rows(); ++i, ++row) {
            EXPECT_EQ(batch->column(0)->binary_value(i), "key-" + std::to_string(row));
            // Every seventh row from row 3 is null: rows 3, 10, 17 and so on.
            if (row % 7 == 3) {
                EXPECT_TRUE(batch->column(1)->is_null(i)) << row;
            } else {
                ASSERT_TRUE(batch->column(1)->is_valid(i)) << row;
                // Row 52, for example, holds 2 bytes (52 % 50) each of value 52.
                EXPECT_EQ(batch->column(1)->binary_value(i), std::string(row % 50, char(row % 256))) << row;
            }
        }
    }
    EXPECT_EQ(row, 2500u);

    // A dictionary-encoded file from the other writer must be refused with a Parquet error naming
    // the dictionary, not misread.
    auto refused = read_file_bytes(read_file(dir / "node_dictionary.parquet"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<err::Parquet>());
    EXPECT_NE(refused.error().display().find("dictionary"), std::string::npos) << refused.error().display();
}

}  // namespace
}  // namespace vyk::parquet
