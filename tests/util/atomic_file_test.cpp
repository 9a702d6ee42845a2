#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/scratch_dir.hpp"

namespace vyk {
namespace {

namespace fs = std::filesystem;

using AtomicFileTest = testing::ScratchDirTest;

TEST_F(AtomicFileTest, CreatesAndReplacesKeepingTheModeAndNoLeftovers) {
    const std::string target = path("snap.json");
    ASSERT_TRUE(write_file_atomically(target, "first"));
    EXPECT_EQ(read(target), "first");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    const std::string big(1 << 20, 'x');
    ASSERT_TRUE(write_file_atomically(target, big));
    EXPECT_EQ(read(target), big);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ASSERT_TRUE(write_file_atomically(target, ""));
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"snap.json"});
}

TEST_F(AtomicFileTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
    auto missing = write_file_atomically(path("absent/snap.json"), "data");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<err::Io>());
    EXPECT_TRUE(entries().empty());

    // Renaming over a directory fails after the temporary file was written.
    fs::create_directory(path("dir"));
    auto over_directory = write_file_atomically(path("dir"), "data");
    ASSERT_FALSE(over_directory);
    EXPECT_TRUE(over_directory.error().is<err::Io>());
    EXPECT_EQ(entries(), std::vector<std::string>{"dir"});
    EXPECT_TRUE(fs::is_empty(path("dir")));
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldContent) {
    const std::string target = path("snap.json");
    ASSERT_TRUE(write_file_atomically(target, "old content"));
    // A child process with a small file-size limit fails partway through
    // writing (EFBIG once SIGXFSZ is ignored).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_file_atomically(target, std::string(1 << 16, 'n'));
        ::_exit(!written && written.error().is<err::Io>() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(target), "old content");
    EXPECT_EQ(entries(), std::vector<std::string>{"snap.json"});
}

}  // namespace
}  // namespace vyk
