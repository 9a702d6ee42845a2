// Cutting a log back keeping what is cut: the copy takes its final name only
// whole and synced, so a cut failed at any step leaves the log as it was and
// no copy under that name, and the partial copies of cuts that never
// finished are removed by an open.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/scratch_dir.hpp"
#include "util/file.hpp"
#include "util/tail_cut.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;

class TailCutTest : public testing::ScratchDirTest {
protected:
    void TearDown() override {
        clear_file_fault();
        ScratchDirTest::TearDown();
    }

    std::string log_path() const { return path("x.log"); }

    // Cuts the log, holding kept + tail, back to `kept`'s end.
    Status cut(const std::string& kept, const std::string& tail) {
        auto log = File::open(log_path(), O_RDWR | O_APPEND);
        EXPECT_TRUE(log);
        ::testing::internal::CaptureStderr();
        Status cut = cut_log_keeping_tail(*log, log_path(), kept.size(), kept.size() + tail.size());
        said = ::testing::internal::GetCapturedStderr();
        return cut;
    }

    std::string said;
};

TEST_F(TailCutTest, AFailedCopyLeavesTheLogAndNoCopy) {
    const std::string kept = "whole records";
    const std::string tail(3 << 20, 't');  // copied in several chunks
    struct Case {
        const char* name;
        FileOp op;
        uint64_t nth;
    };
    // The log's own open is the first Open.
    const Case cases[] = {{"create", FileOp::Open, 2},       {"read", FileOp::Read, 2},
                          {"write", FileOp::Write, 2},       {"copy's sync", FileOp::Sync, 1},
                          {"rename", FileOp::Rename, 1},     {"directory's sync", FileOp::Sync, 2},
                          {"log's truncation", FileOp::Truncate, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(log_path(), kept + tail);
        inject_file_fault(c.op, c.nth, EIO);
        EXPECT_FALSE(cut(kept, tail));
        EXPECT_FALSE(file_fault_pending());
        EXPECT_NE(said.find("nothing was cut"), std::string::npos) << said;
        EXPECT_EQ(read(log_path()), kept + tail);
        EXPECT_EQ(entries(), std::vector<std::string>{"x.log"});
    }
    write(log_path(), kept + tail);
    ASSERT_TRUE(cut(kept, tail));
    EXPECT_EQ(read(log_path()), kept);
    EXPECT_EQ(read(cut_copy_path(log_path(), 1)), tail);
    EXPECT_EQ(entries(), (std::vector<std::string>{"x.log", "x.log.cut-1"}));
}

// A copy that stopped part-way and could not be removed (as a cut killed
// while copying leaves it) stays under its partial name; the next cut takes
// another name, and an open's removal of partial copies takes it away and
// nothing else.
TEST_F(TailCutTest, APartialCopyNeverTakesTheFinalName) {
    const std::string kept = "whole records";
    const std::string tail(10000, 't');
    write(log_path(), kept + tail);
    Status failed;
    inject_file_fault(FileOp::Remove, 1, EIO);
    testing::with_file_size_limit(4096, [&] { failed = cut(kept, tail); });
    EXPECT_FALSE(failed);
    EXPECT_EQ(read(log_path()), kept + tail);
    EXPECT_EQ(entries(), (std::vector<std::string>{"x.log", "x.log.cut-1.partial"}));

    ASSERT_TRUE(cut(kept, tail));
    EXPECT_EQ(read(log_path()), kept);
    EXPECT_EQ(read(cut_copy_path(log_path(), 2)), tail);
    for (const char* other : {"x.log.cut-1", "x.partial", "x.log.cut-.partial", "x.log.cut-1a.partial"})
        write(path(other), "not a partial copy");
    ASSERT_TRUE(remove_partial_cut_copies(dir_.string()));
    EXPECT_EQ(entries(), (std::vector<std::string>{"x.log", "x.log.cut-.partial", "x.log.cut-1", "x.log.cut-1a.partial",
                                                   "x.log.cut-2", "x.partial"}));
}

}  // namespace
}  // namespace vyk
