// The fault-injection seam of util/file: the n-th call of one kind fails
// once with the chosen errno and leaves the files as they were; and an
// atomic file write failed at each of its steps leaves the old content.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>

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

TEST_F(FileFaultTest, TheNthCallOfOneKindFailsOnceAndChangesNothing) {
    // Each case's call i acts on the scratch directory; `state` shows what a
    // call of its kind changes there.
    struct Case {
        const char* name;
        FileOp op;
        int code;
        std::function<Status(File& file, const std::string& name, int i)> call;
        bool shows_listing;  // the state is the directory listing, else the file's bytes
    };
    const Case cases[] = {
        {"open", FileOp::Open, EMFILE,
         [&](File&, const std::string& name, int i) -> Status {
             VYK_TRY(File::open(path(name + "-" + std::to_string(i)), O_RDWR | O_CREAT));
             return {};
         },
         true},
        {"read", FileOp::Read, EIO,
         [](File& file, const std::string&, int) -> Status {
             VYK_TRY(file.read_at(0, 1));
             return {};
         },
         false},
        {"write", FileOp::Write, ENOSPC, [](File& file, const std::string&, int) { return file.write_all("x"); }, false},
        {"sync", FileOp::Sync, EIO, [](File& file, const std::string&, int) { return file.sync(); }, false},
        {"truncate", FileOp::Truncate, EIO,
         [](File& file, const std::string&, int) -> Status {
             VYK_ASSIGN(const uint64_t size, file.size());
             return file.truncate(size - 1);
         },
         false},
        {"rename", FileOp::Rename, EXDEV,
         [&](File&, const std::string& name, int i) {
             const std::string from = path(name + "-" + std::to_string(i));
             return rename_file(from, from + ".moved");
         },
         true},
        {"remove", FileOp::Remove, EBUSY,
         [&](File&, const std::string& name, int i) { return remove_file(path(name + "-" + std::to_string(i))); },
         true},
        {"mkdir", FileOp::MakeDirectory, EACCES,
         [&](File&, const std::string& name, int i) {
             return create_directories(path(name + "-" + std::to_string(i) + "/inner"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file_path = path(std::string(c.name) + ".dat");
        write(file_path, "abcdef");
        // What the renames and removals act on.
        if (c.op == FileOp::Rename || c.op == FileOp::Remove)
            for (int i = 0; i < 3; ++i) write(path(std::string(c.name) + "-" + std::to_string(i)), "x");
        auto opened = File::open(file_path, O_RDWR | O_APPEND);
        ASSERT_TRUE(opened);
        File& file = *opened;
        const auto state = [&] { return c.shows_listing ? entries() : std::vector<std::string>{read(file_path)}; };

        inject_file_fault(c.op, 2, c.code);
        // A call of another kind does not count.
        ASSERT_TRUE(c.op == FileOp::Sync ? file.write_all("") : file.sync());
        EXPECT_EQ(io_code(c.call(file, c.name, 0)), 0);
        EXPECT_TRUE(file_fault_pending());
        const auto before = state();
        EXPECT_EQ(io_code(c.call(file, c.name, 1)), c.code);
        EXPECT_FALSE(file_fault_pending());
        EXPECT_EQ(state(), before) << "the failed call changed nothing";
        EXPECT_EQ(io_code(c.call(file, c.name, 2)), 0);
    }
}

TEST_F(FileFaultTest, AnAtomicWriteFailedAtAnyStepLeavesTheOldContent) {
    const std::string target = path("state.json");
    ASSERT_TRUE(write_file_atomically(target, "old"));
    // The second sync is the directory's, after the new file took its place.
    const std::pair<FileOp, uint64_t> faults[] = {
        {FileOp::Open, 1}, {FileOp::Write, 1}, {FileOp::Sync, 1}, {FileOp::Rename, 1}, {FileOp::Sync, 2}};
    for (const auto& [op, nth] : faults) {
        inject_file_fault(op, nth, EIO);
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
