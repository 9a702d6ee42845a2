// The read-optimized files of the batch tier: what a flush writes and
// where, what it leaves in the tier on success and on failure, the names it
// refuses, and reading the files back.
#include <gtest/gtest.h>

#include <regex>

#include "columnar/builder.hpp"
#include "columnar/kv_batch.hpp"
#include "parquet/parquet_fixture.hpp"
#include "storage/ros.hpp"
#include "support/working_dir.hpp"

namespace vyk {
namespace {

using columnar::RecordBatchRef;
using testing::WorkingDirTest;

// Each key gets the value "v-" plus the key, so read-back pairs show which row they came from.
KvPairs rows(std::initializer_list<const char*> keys) {
    KvPairs out;
    for (const char* key : keys) out.push_back({key, std::string("v-") + key});
    return out;
}

// Flattens the batches in order. A batch that fails to convert records a test failure and adds
// nothing.
columnar::KvPairs pairs_of(const std::vector<RecordBatchRef>& batches) {
    columnar::KvPairs out;
    for (const auto& batch : batches) {
        auto pairs = columnar::kv_batch_to_pairs(*batch);
        EXPECT_TRUE(pairs) << pairs.error().display();
        if (pairs) out.insert(out.end(), pairs->begin(), pairs->end());
    }
    return out;
}

class RosTest : public WorkingDirTest {
protected:
    // The test writes through batches and flushes through tier, and both name the same store.
    // batches must stay declared after tier, because it is bound from tier during construction.
    VersionStore tier{std::make_shared<BatchStore>()};
    BatchStore& batches = *std::get<std::shared_ptr<BatchStore>>(tier.tier);

    // The one file of the table's directory.
    std::string only_file(const std::string& table) {
        // Exactly one file is expected. With none, an empty path comes back, so the caller's read
        // fails rather than indexing an empty list.
        const auto files = files_in("data/ros/" + table);
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? "" : "data/ros/" + table + "/" + files[0];
    }
};

TEST_F(RosTest, AFlushWritesThePendingBatchesAsOneFileInAppendOrder) {
    // Seven rows go into two tables; only table t is flushed below.
    ASSERT_TRUE(batches.put_rows("t", rows({"b", "a"})));
    ASSERT_TRUE(batches.put_rows("t", rows({"c", "a", "e"})));
    ASSERT_TRUE(batches.put("t", "d", ""));  // a deletion marker is a row too
    ASSERT_TRUE(batches.put("u", "x", "y"));
    ASSERT_EQ(batches.pending(), 7u);

    ASSERT_TRUE(write_ros_file(tier, "t"));
    // The flush takes every row of t out of the tier and leaves only u's single row pending.
    EXPECT_TRUE(batches.lookup("t").empty());
    EXPECT_EQ(batches.pending(), 1u);
    EXPECT_EQ(batches.lookup("u").size(), 1u);

    const std::string path = only_file("t");
    // Files are named by a decimal number without a leading zero.
    EXPECT_TRUE(std::regex_match(path, std::regex("data/ros/t/[1-9][0-9]*\\.parquet"))) << path;
    const std::string file = testing::ScratchDirTest::read(path);
    // The Parquet magic opens and closes the file, and the footer carries the Arrow schema as its
    // first metadata key.
    EXPECT_EQ(file.substr(0, 4), "PAR1");
    EXPECT_EQ(file.substr(file.size() - 4), "PAR1");
    EXPECT_EQ(parquet::testing::footer_of(file).key_value_metadata.at(0).key, "ARROW:schema");

    auto read = read_ros_file(path);
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(*(*read)[0]->schema(), *columnar::kv_schema());
    // Six rows fit in one batch. Append order holds across both puts, the repeated key a is kept
    // twice, and the deletion marker reads back with an empty value.
    EXPECT_EQ(pairs_of(*read), (columnar::KvPairs{{"b", "v-b"}, {"a", "v-a"}, {"c", "v-c"}, {"a", "v-a"},
                                                  {"e", "v-e"}, {"d", ""}}));
}

TEST_F(RosTest, NothingIsWrittenForTheSkipListTierOrATableWithoutBatches) {
    VersionStore skiplist = new_skiplist_store();
    skiplist_store_insert(*std::get<std::shared_ptr<SkipListStore>>(skiplist.tier), "t", "k", "v");
    // Both flushes succeed without writing anything. The skip-list tier has no batches to write,
    // and t has none pending in the batch tier.
    EXPECT_TRUE(write_ros_file(skiplist, "t"));
    EXPECT_TRUE(write_ros_file(tier, "t"));
    EXPECT_FALSE(std::filesystem::exists("data"));
}

TEST_F(RosTest, EachFlushMakesANewFile) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(batches.put("t", "k" + std::to_string(i), "v"));
        ASSERT_TRUE(write_ros_file(tier, "t"));
    }
    const auto files = files_in("data/ros/t");
    ASSERT_EQ(files.size(), 5u);
    columnar::KvPairs all;
    for (const auto& name : files) {
        auto read = read_ros_file("data/ros/t/" + name);
        ASSERT_TRUE(read) << read.error().display();
        for (auto& pair : pairs_of(*read)) all.push_back(pair);
    }
    // Each file holds only the row put since the previous flush.
    EXPECT_EQ(all.size(), 5u);
}

// A failed write leaves the tier as it was: the same batches, in order,
// and the same pending count.
TEST_F(RosTest, AFailedWritePutsTheBatchesBack) {
    // A plain file at data/ros makes creating the table's directory fail.
    std::filesystem::create_directory("data");
    testing::ScratchDirTest::write("data/ros", "a file where the directory belongs");
    ASSERT_TRUE(batches.put("t", "a", "1"));
    ASSERT_TRUE(batches.put("t", "b", "2"));
    const auto before = batches.lookup("t");

    Status written = write_ros_file(tier, "t");
    ASSERT_FALSE(written);
    ASSERT_TRUE(written.error().is<err::Storage>()) << written.error().debug();
    EXPECT_EQ(written.error().display(), "storage error: Failed to create ROS directory: Not a directory");
    // Equality with the earlier lookup shows that the order was kept, not only the count.
    EXPECT_EQ(batches.lookup("t"), before);
    EXPECT_EQ(batches.pending(), 2u);
}

TEST_F(RosTest, BatchesOfDifferentSchemasFailToMergeAndStay) {
    ASSERT_TRUE(batches.put("t", "a", "1"));
    // A batch with one Int64 column n cannot merge with the key-value row before it. The flush
    // therefore fails with a schema error before any file is written.
    columnar::PrimitiveBuilder<int64_t> ints(columnar::TypeId::Int64);
    ints.append(7);
    batches.append("t", **columnar::RecordBatch::make(
                            columnar::make_schema({columnar::make_field("n", columnar::TypeId::Int64)}), {ints.finish()}));
    Status written = write_ros_file(tier, "t");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is<err::Schema>()) << written.error().debug();
    EXPECT_EQ(batches.lookup("t").size(), 2u);
    EXPECT_EQ(batches.pending(), 2u);
    EXPECT_TRUE(files_in("data/ros/t").empty());
}

TEST_F(RosTest, TableNamesThatAreNotOnePathComponentAreRefused) {
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("../escape"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(batches.put(name, "k", "v"));
        Status written = write_ros_file(tier, name);
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().is<err::Storage>()) << written.error().debug();
        // Each refused name keeps its row in the tier.
        EXPECT_EQ(batches.lookup(name).size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists("data"));
    // Nothing is created inside the working directory or above it.
    EXPECT_FALSE(std::filesystem::exists("../escape"));
}

TEST_F(RosTest, ReadsComeInBatchesOfAtMost1024Rows) {
    KvPairs many;
    for (int i = 0; i < 2500; ++i) many.push_back({"k" + std::to_string(i), "v"});
    ASSERT_TRUE(batches.put_rows("t", std::move(many)));
    ASSERT_TRUE(write_ros_file(tier, "t"));
    auto read = read_ros_file(only_file("t"));
    ASSERT_TRUE(read) << read.error().display();
    std::vector<size_t> sizes;
    for (const auto& batch : *read) sizes.push_back(batch->num_rows());
    // 2500 rows read back as two full batches of 1024 and a remainder of 452.
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
}

TEST_F(RosTest, ReadErrorsAreIoForPathsAndParquetForContents) {
    std::filesystem::create_directory("dir");
    // Eight bytes: two magic markers and no footer.
    testing::ScratchDirTest::write("short.parquet", "PAR1PAR1");
    for (const char* path : {"missing.parquet", "dir"}) {
        auto read = read_ros_file(path);
        ASSERT_FALSE(read);
        // A missing file and a directory both fail as I/O errors, before any Parquet parsing.
        EXPECT_TRUE(read.error().is<err::Io>()) << read.error().debug();
    }
    auto read = read_ros_file("short.parquet");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is<err::Parquet>());
    EXPECT_EQ(read.error().display(), "parquet error: Parquet file too small. Size is 8 but need 12");
}

}  // namespace
}  // namespace vyk
