// The fault-injection seam of util/file: the n-th call of one kind fails
// once with the chosen errno and leaves the file as it was; and an atomic
// file write failed at each of its steps leaves the old content.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include "support/scratch_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/file_contents.hpp"

namespace vyk {
namespace {

class FileFaultTest : public testing::ScratchDirTest {
protected:
    void TearDown() override {
        clear_file_fault();
        ScratchDirTest::TearDown();
    }
};

int io_code(const Status& status) {
    if (status) return 0;
    const auto* io = status.error().as<err::Io>();
    return io != nullptr ? io->source.code : -1;
}

TEST_F(FileFaultTest, TheNthCallOfOneKindFailsOnceWithTheChosenCode) {
    struct Case {
        const char* name;
        FileOp op;
        int code;
    };
    const Case cases[] = {{"write", FileOp::Write, ENOSPC},
                          {"sync", FileOp::Sync, EIO},
                          {"rename", FileOp::Rename, EXDEV},
                          {"read", FileOp::Read, EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".dat");
        write(file, "abc");
        auto opened = File::open(file, O_RDWR | O_APPEND);
        ASSERT_TRUE(opened);
        File& f = *opened;
        // The call of each kind, on the file: write "x", fsync, rename to
        // and fro, read one byte.
        auto call = [&]() -> Status {
            switch (c.op) {
                case FileOp::Write: return f.write_all("x");
                case FileOp::Sync: return f.sync();
                case FileOp::Rename:
                    VYK_TRY(rename_file(file, file + ".moved"));
                    return rename_file(file + ".moved", file);
                case FileOp::Read:
                    VYK_TRY(f.read_at(0, 1));
                    return {};
            }
            return {};
        };
        inject_file_fault(c.op, c.op == FileOp::Rename ? 3 : 2, c.code);
        // Calls of the other kinds do not count.
        ASSERT_TRUE(c.op == FileOp::Sync ? f.write_all("") : f.sync());
        EXPECT_EQ(io_code(call()), 0);
        EXPECT_TRUE(file_fault_pending());
        EXPECT_EQ(io_code(call()), c.code);
        EXPECT_FALSE(file_fault_pending());
        EXPECT_EQ(io_code(call()), 0);
        // The failed call changed nothing: two writes landed, not three, and
        // the failed rename left the file under its name.
        EXPECT_EQ(read(file), c.op == FileOp::Write ? "abcxx" : "abc");
        EXPECT_EQ(entries().size(), static_cast<size_t>(&c - cases + 1));
    }
}

TEST_F(FileFaultTest, AnAtomicWriteFailedAtAnyStepLeavesTheOldContent) {
    const std::string target = path("state.json");
    ASSERT_TRUE(write_file_atomically(target, "old"));
    for (FileOp op : {FileOp::Write, FileOp::Sync, FileOp::Rename}) {
        inject_file_fault(op, 1, EIO);
        EXPECT_FALSE(write_file_atomically(target, "new"));
        EXPECT_FALSE(file_fault_pending());
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
    }
    inject_file_fault(FileOp::Read, 1, EIO);
    EXPECT_FALSE(read_file_contents(target));
    EXPECT_TRUE(read_file_contents(target));
}

}  // namespace
}  // namespace vyk
