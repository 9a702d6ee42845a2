// Byte order, the channel, named threads and scratch paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "util/bytes.hpp"
#include "util/channel.hpp"
#include "util/sharded_map.hpp"
#include "util/temp_dir.hpp"
#include "util/thread.hpp"

namespace vyk {
namespace {

TEST(ByteLessTest, UnsignedBytewiseWithPrefixesFirst) {
    const ByteLess less;
    // A string that is a prefix of another sorts first, even when the next byte is NUL, so lengths
    // must be explicit for embedded zeros.
    EXPECT_TRUE(less("a", std::string("a\x00", 2)));
    EXPECT_TRUE(less(std::string("a\x00", 2), "b"));
    // 0x80 sorts above 0x7f, so bytes compare as unsigned, not as a signed char would.
    EXPECT_TRUE(less("\x7f", "\x80"));
    EXPECT_TRUE(less("\x01", "\xff"));
    EXPECT_TRUE(less("", std::string("\x00", 1)));
    // The first differing byte decides, whatever follows it.
    EXPECT_FALSE(less("b", "a\xff"));
    EXPECT_FALSE(less("a", "a"));
}

// empty() follows every way an entry comes and goes.
TEST(ShardedMapTest, EmptyFollowsInsertsAndRemovals) {
    ShardedMap<int> map;
    EXPECT_TRUE(map.empty());
    map.insert("a", 1);
    // A second insert under a key already present leaves the map non-empty and does not add to the
    // empty count.
    map.insert("a", 2);
    map.insert("b", 3);
    EXPECT_FALSE(map.empty());
    EXPECT_TRUE(map.erase("a"));
    // The predicate rejects b's value, so b stays and the call returns false.
    EXPECT_FALSE(map.erase_if("b", [](int v) { return v != 3; }));
    EXPECT_EQ(map.take("b"), 3);
    EXPECT_TRUE(map.empty());
    map.insert("c", 4);
    EXPECT_TRUE(map.erase_if("c", [](int v) { return v == 4; }));
    EXPECT_TRUE(map.empty());
    for (const char* key : {"x", "y", "z"}) map.insert(key, 0);
    // take_all hands back all three entries and leaves the map empty.
    EXPECT_EQ(map.take_all().size(), 3u);
    EXPECT_TRUE(map.empty());
}

TEST(ChannelTest, DeliversEverythingSentBeforeDisconnecting) {
    auto [sender, receiver] = make_channel<int>();
    std::thread producer([s = std::move(sender)] {
        Sender<int> copy = s;
        // Sends alternate between the moved sender and its copy, and the receiver still sees them
        // in send order.
        for (int i = 0; i < 100; ++i) (i % 2 ? copy : s).send(i);
    });
    // The producer is joined before any recv, so all 100 sends finish and both senders are
    // destroyed; that is why the 101st recv yields nullopt.
    producer.join();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.recv(), i);
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(ChannelTest, SendingToAGoneReceiverFails) {
    auto channel = make_channel<int>();
    Sender<int> sender = std::move(channel.first);
    { Receiver<int> gone = std::move(channel.second); }
    EXPECT_FALSE(sender.send(1));
}

TEST(ThreadTest, NamesAreTruncatedToFifteenBytes) {
    std::string seen;
    auto thread = spawn_thread("a-very-long-thread-name", [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    });
    ASSERT_TRUE(thread);
    thread->join();
    // Linux keeps at most 15 bytes of a thread name plus the terminating NUL.
    EXPECT_EQ(seen, "a-very-long-thr");
}

TEST(ThreadTest, StackSizeSetting) {
    // Only decimal digits with an optional leading plus are accepted; empty input, a lone sign, a
    // minus, a suffix, or a value too large for 64 bits all give nullopt.
    EXPECT_EQ(parse_stack_size("4194304"), 4194304u);
    EXPECT_EQ(parse_stack_size("+65536"), 65536u);
    EXPECT_EQ(parse_stack_size(""), std::nullopt);
    EXPECT_EQ(parse_stack_size("+"), std::nullopt);
    EXPECT_EQ(parse_stack_size("-1"), std::nullopt);
    EXPECT_EQ(parse_stack_size("12k"), std::nullopt);
    EXPECT_EQ(parse_stack_size("99999999999999999999999"), std::nullopt);
}

// Saves TMPDIR before each test and restores or unsets it afterwards, since the tests change it
// for the whole process.
class ScratchPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tmpdir = std::getenv("TMPDIR")) saved_ = tmpdir;
    }
    void TearDown() override {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::optional<std::string> saved_;
};

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(ScratchPathTest, DefaultsToTmpAndLeavesNothingBehind) {
    unsetenv("TMPDIR");
    auto path = reserve_scratch_path();
    ASSERT_TRUE(path) << path.error().display();
    ASSERT_EQ(path->size(), std::string("/tmp/.tmpXXXXXX").size());
    EXPECT_TRUE(path->starts_with("/tmp/.tmp"));
    // Index 9 is the length of "/tmp/.tmp", so only the six random characters are checked.
    for (char c : path->substr(9)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *path;
    // The path is reserved but nothing is created at it, and a second call gives a different one.
    EXPECT_FALSE(exists(*path));
    EXPECT_NE(*reserve_scratch_path(), *path);
}

TEST_F(ScratchPathTest, RelativeBaseStartsAtTheWorkingDirectory) {
    char* cwd = getcwd(nullptr, 0);
    const std::string dir = cwd;
    std::free(cwd);
    setenv("TMPDIR", ".", 1);
    auto path = reserve_scratch_path();
    ASSERT_TRUE(path) << path.error().display();
    // The relative base is joined to the working directory as written, keeping "./".
    EXPECT_TRUE(path->starts_with(dir + "/./.tmp")) << *path;
    EXPECT_FALSE(exists(*path));
}

TEST_F(ScratchPathTest, MissingBaseIsAStorageError) {
    setenv("TMPDIR", "/nonexistent-vyk-base", 1);
    auto path = reserve_scratch_path();
    ASSERT_FALSE(path);
    ASSERT_TRUE(path.error().is<err::Storage>());
    const std::string& text = path.error().as<err::Storage>()->text;
    EXPECT_TRUE(text.starts_with("No such file or directory at path \"/nonexistent-vyk-base/.tmp")) << text;
}

}  // namespace
}  // namespace vyk
