#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/scratch_dir.hpp"
#include "util/file_contents.hpp"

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

// Runs `body` in a child process and answers whether it exited with 0.
template <class Body>
bool in_child(Body&& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A link, and a link to a link in another directory, are followed: the
// target gets the new content and the links stay links.
TEST_F(AtomicFileTest, WritesThroughSymbolicLinks) {
    fs::create_directory(path("real"));
    fs::create_directory(path("links"));
    const std::string target = path("real/snap.json");
    write(target, "old");
    fs::create_symlink("../real/snap.json", path("links/direct"));
    fs::create_symlink("direct", path("links/indirect"));

    ASSERT_TRUE(write_file_atomically(path("links/indirect"), "new"));
    EXPECT_EQ(read(target), "new");
    EXPECT_TRUE(fs::is_symlink(path("links/direct")));
    EXPECT_TRUE(fs::is_symlink(path("links/indirect")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"links", "real"}));

    fs::create_symlink("real/created.json", path("dangling"));
    ASSERT_TRUE(write_file_atomically(path("dangling"), "made"));
    EXPECT_EQ(read(path("real/created.json")), "made");
    EXPECT_TRUE(fs::is_symlink(path("dangling")));
}

// A file that may be written in a directory that may not: the save cannot
// be atomic, so it is refused and the file stays as it was. Root may write
// anywhere, so as root the writer is a child process running as the
// unprivileged user "nobody".
TEST_F(AtomicFileTest, ASaveInAReadOnlyDirectoryIsRefused) {
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    fs::create_directory(path("ro"));
    const std::string target = path("ro/snap.json");
    write(target, "old content");
    if (root) {
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);

    const bool refused = in_child([&] {
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return false;
        auto existing = write_file_atomically(target, "new");
        auto absent = write_file_atomically(path("ro/absent.json"), "x");
        return !existing && existing.error().is<err::Io>() && !absent;
    });
    ::chmod(path("ro").c_str(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_EQ(read(target), "old content");
    EXPECT_EQ(fs::directory_iterator(path("ro"))->path().filename(), "snap.json");
    EXPECT_EQ(std::distance(fs::directory_iterator(path("ro")), fs::directory_iterator()), 1);
}

// A save killed while it writes (here by SIGXFSZ, past a small file-size
// limit) leaves neither a temporary file nor a changed target.
TEST_F(AtomicFileTest, ASaveKilledWhileWritingLeavesNothingBehind) {
    const std::string target = path("snap.json");
    write(target, "old content");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)write_file_atomically(target, std::string(1 << 16, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(read(target), "old content");
    EXPECT_EQ(entries(), std::vector<std::string>{"snap.json"});
}

TEST(FileContentsTest, RefusesWhatIsNoRegularFile) {
    const std::string fifo = (fs::temp_directory_path() / ("vyk-fifo-" + std::to_string(::getpid()))).string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo, std::string("/")}) {
        auto contents = read_file_contents(path);
        ASSERT_FALSE(contents) << path;
        EXPECT_TRUE(contents.error().is<err::Io>()) << path;
    }
    ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace vyk
