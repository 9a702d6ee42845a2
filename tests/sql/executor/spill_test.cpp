// Spill files: the round trip, their names and numbers, their errors, and
// the directory that goes with its state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "executor_fixture.hpp"
#include "query/executor/spill.hpp"

namespace vyk::sql::testing {
namespace {

// Field metadata on id, a null string, a null double and a negative zero: the round trip must keep
// each of them.
RecordBatchRef spill_sample() {
    auto schema = make_schema({make_field("id", TypeId::Int64, false, {{"k", "v"}}), make_field("name", TypeId::Utf8),
                               make_field("score", TypeId::Float64)});
    return *RecordBatch::make(schema, {int64s({1, 2, 3}), strings({"a", kNull, "c"}), float64s({kNull, 2.5, -0.0})});
}

TEST(SpillFiles, RoundTripKeepsSchemaRowsAndNulls) {
    auto state = AggregateSpillState::create(0);
    ASSERT_TRUE(state);
    auto batch = spill_sample();
    // The file name is the prefix, the partition and the state's running file number, here
    // left_7_0.
    auto path = write_partition_file(*state, "left", 7, *batch);
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_EQ(*path, state->spill_dir.path() + "/left_7_0.ipc");
    for (int read = 0; read < 2; ++read) {  // reading leaves the file in place
        auto back = spill_reload(*path);
        ASSERT_TRUE(back) << back.error().debug();
        ASSERT_EQ(back->size(), 1u);
        EXPECT_EQ(*(*back)[0]->schema(), *batch->schema());
        EXPECT_EQ(rows(*(*back)[0]), rows(*batch));
    }
    // The partial-batch file draws on the same counter, so after one partition file it is named
    // spill_1.
    auto partial = spill_partial_batch(*state, *batch->slice(1, 2));
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, state->spill_dir.path() + "/spill_1.ipc");
    // The slice starts at row 1, so it holds the sample's second and third rows.
    EXPECT_EQ(rows(*(*spill_reload(*partial))[0]), (std::vector<std::string>{"2|null|2.5", "3|c|-0.0"}));
}

TEST(SpillFiles, Errors) {
    auto state = AggregateSpillState::create(0);
    ASSERT_TRUE(state);
    std::string missing = state->spill_dir.path() + "/nothing.ipc";
    auto reload = spill_reload(missing);
    ASSERT_FALSE(reload);
    EXPECT_EQ(reload.error().debug(),
              "Storage(\"Spill: reload 파일 열기 실패 " + missing + ": No such file or directory\")");

    auto path = *write_partition_file(*state, "right", 0, *spill_sample());
    // Cutting three bytes off the end makes the reload fail with a Storage error, checked by its
    // prefix only.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
    auto truncated = spill_reload(path);
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().as<err::Storage>()->text.starts_with("Spill: Arrow IPC reader 초기화 실패: "));

    // A failed write still uses up its number.
    std::filesystem::remove_all(state->spill_dir.path());
    // With the directory removed the file cannot be created. This write took number 1, after
    // right_0_0 took 0.
    auto failed = write_partition_file(*state, "left", 1, *spill_sample());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().as<err::Storage>()->text.starts_with(
        "Spill: 파일 생성 실패 " + state->spill_dir.path() + "/left_1_1.ipc: "));
    EXPECT_EQ(state->next_file_number, 2u);
}

TEST(SpillFiles, EachStateHasItsOwnDirectoryGoneWithIt) {
    std::string first_dir;
    {
        auto first = AggregateSpillState::create(0);
        auto second = AggregateSpillState::create(0);
        ASSERT_TRUE(first && second);
        // Each state gets a directory of its own, so two live states never share spill files.
        EXPECT_NE(first->spill_dir.path(), second->spill_dir.path());
        first_dir = first->spill_dir.path();
        ASSERT_TRUE(write_partition_file(*first, "left", 0, *spill_sample()));
        auto moved = std::move(*first);  // the directory moves with the state
        EXPECT_TRUE(std::filesystem::exists(first_dir + "/left_0_0.ipc"));
    }
    // Once the states and the moved-to copy are destroyed, the first directory no longer exists.
    EXPECT_FALSE(std::filesystem::exists(first_dir));
}

}  // namespace
}  // namespace vyk::sql::testing
