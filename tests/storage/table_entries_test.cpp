#include "storage/table_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fork_beside.hpp"

namespace vyk {
namespace {

std::vector<std::string> keys_of(const TableEntries& entries) {
    std::vector<std::string> keys;
    entries.for_each_from({}, [&](std::string_view key, const StoredValue&) {
        keys.emplace_back(key);
        return true;
    });
    return keys;
}

std::optional<std::string> value_of(const TableEntries& entries, std::string_view key) {
    const std::optional<ByteSlice> value = entries.get(key);
    if (!value) return std::nullopt;
    return std::string(value->bytes);
}

TEST(TableEntriesTest, DeletedKeysReadAsAbsentAndComeBackWhenWrittenAgain) {
    TableEntries entries;
    entries.put("a", "1");
    entries.put("b", "2");
    EXPECT_TRUE(entries.erase("a"));
    EXPECT_FALSE(entries.erase("a"));
    EXPECT_EQ(value_of(entries, "a"), std::nullopt);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(keys_of(entries), std::vector<std::string>{"b"});

    entries.put("a", "3");
    EXPECT_EQ(value_of(entries, "a"), "3");
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(keys_of(entries), (std::vector<std::string>{"a", "b"}));
}

// Keys compare by their first eight bytes inside the map and by their whole
// bytes past that: keys around that boundary, with zero and high bytes and
// shared prefixes, keep unsigned byte order, and each is found again and
// replaced in place by a second put.
TEST(TableEntriesTest, KeysKeepByteOrderAroundTheInlinePrefix) {
    using namespace std::string_literals;
    const std::vector<std::string> keys = {
        ""s,          "\0"s,          "\0\0"s,          "a"s,           "a\0"s,          "a\0\0\0\0\0\0"s,
        "a\0\0\0\0\0\0\0"s, "a\0\0\0\0\0\0\0\0"s, "abcdefg"s,      "abcdefgh"s,    "abcdefgh\0"s,   "abcdefghi"s,
        "abcdefghij"s, "abcdefgi"s,    "abcdefh"s,       "\x7f"s,        "\x80"s,         "\xff\xff\xff\xff\xff\xff\xff\xff\xff"s,
    };
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) { return ByteLess{}(a, b); });
    TableEntries entries;
    for (size_t i = 0; i < keys.size(); ++i) entries.put(keys[(i * 7) % keys.size()], "first");
    for (const std::string& key : keys) entries.put(key, "second:" + key);
    EXPECT_EQ(keys_of(entries), sorted);
    EXPECT_EQ(entries.size(), keys.size());
    for (const std::string& key : keys) EXPECT_EQ(value_of(entries, key), "second:" + key);
    EXPECT_EQ(value_of(entries, "abcdefgh\x01"s), std::nullopt);
    EXPECT_EQ(value_of(entries, "a\0\0"s), std::nullopt);

    std::vector<std::string> from_prefix;
    entries.for_each_from("abcdefgh", [&](std::string_view key, const StoredValue&) {
        from_prefix.emplace_back(key);
        return from_prefix.size() < 3;
    });
    EXPECT_EQ(from_prefix, (std::vector<std::string>{"abcdefgh", "abcdefgh\0"s, "abcdefghi"}));
}

// A flush's view of the table: what was written before the freeze is
// frozen and still read; writes after it land in the active map and win.
TEST(TableEntriesTest, FrozenEntriesStayReadableUnderNewerWrites) {
    TableEntries entries;
    for (std::string key : {"a", "b", "c"}) entries.put(key, key + "0");
    EXPECT_TRUE(entries.erase("c"));
    entries.freeze();
    entries.put("b", "b1");
    entries.put("d", "d1");
    EXPECT_EQ(keys_of(entries), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(value_of(entries, "a"), "a0");
    EXPECT_EQ(value_of(entries, "b"), "b1");

    const std::vector<SharedEntry> moved = entries.frozen_entries();
    ASSERT_EQ(moved.size(), 2u);  // the tombstone of c is not moved
    EXPECT_EQ(moved[1].value.bytes, "b0");

    entries.unfreeze();  // the store failed: the frozen entries come back under the newer ones
    EXPECT_EQ(value_of(entries, "a"), "a0");
    EXPECT_EQ(value_of(entries, "b"), "b1");
    EXPECT_EQ(entries.size(), 3u);

    entries.freeze();
    entries.put("e", "e1");
    // A frozen map still there at the next freeze (a flush that could not
    // put it back) is kept and stored first; the newer entries wait.
    entries.freeze();
    ASSERT_EQ(entries.frozen_entries().size(), 3u);
    EXPECT_EQ(value_of(entries, "e"), "e1");
    auto stored = entries.detach_frozen();
    EXPECT_EQ(keys_of(entries), (std::vector<std::string>{"e"}));
    EXPECT_EQ(value_of(entries, "a"), std::nullopt);
    stored.reset();
}

// Writers racing to put the same new keys: each key is added once, counted
// once, and holds one of the values written to it.
TEST(TableEntriesTest, ConcurrentPutsOfTheSameKeysCountEachKeyOnce) {
    constexpr int kThreads = 4, kKeys = 500;
    TableEntries entries;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) entries.put("key" + std::to_string(i), std::to_string(t));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(entries.size(), size_t{kKeys});
    EXPECT_EQ(keys_of(entries).size(), size_t{kKeys});
    for (int i = 0; i < kKeys; ++i) {
        const std::optional<std::string> value = value_of(entries, "key" + std::to_string(i));
        ASSERT_TRUE(value);
        EXPECT_LT(std::stoi(*value), kThreads);
    }
}

// A key rewritten while its older value sits in the frozen map never reads
// as absent: the new entry is published with its value. A reader follows
// the writer through the keys, so it meets them as they are first put.
TEST(TableEntriesTest, AKeyRewrittenDuringAFlushIsNeverAbsent) {
    constexpr int kKeys = 200000;
    const auto key_of = [](int i) { return "key" + std::to_string(i); };
    TableEntries entries;
    for (int i = 0; i < kKeys; ++i) entries.put(key_of(i), "old");
    entries.freeze();
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < kKeys; ++i) {
            entries.put(key_of(i), "new");
            written.store(i + 1);
        }
    });
    int absent = 0;
    for (int done = 0; done < kKeys; done = written.load()) {
        if (!entries.get(key_of(std::min(done, kKeys - 1)))) ++absent;
    }
    writer.join();
    EXPECT_EQ(absent, 0);
    EXPECT_EQ(entries.size(), size_t{kKeys});
}

// A reader keeps the value it got while the key is rewritten.
TEST(TableEntriesTest, AReaderKeepsTheValueItHolds) {
    TableEntries entries;
    entries.put("k", "old");
    const std::optional<ByteSlice> held = entries.get("k");
    entries.put("k", "new");
    EXPECT_TRUE(entries.erase("k"));
    EXPECT_EQ(held->bytes, "old");
}

int write_and_read_a_table() {
    TableEntries entries;
    entries.put("key", "value");
    return value_of(entries, "key") == "value" ? 0 : 1;
}

// A child forked while another thread fills tables (each put allocates a
// node and a buffer, some in new maps) writes a table of its own.
TEST(TableEntriesTest, AChildForkedBesideWritesWritesItsOwn) {
    if (const char* why = vyk::testing::fork_beside_unsupported()) GTEST_SKIP() << why;
    const auto churn = [] {
        TableEntries entries;
        for (int i = 0; i < 2000; ++i) entries.put("key" + std::to_string(i), std::string(16 + i % 200, 'v'));
    };
    EXPECT_EQ(vyk::testing::child_failure_beside(churn, write_and_read_a_table, 200), "");
}

}  // namespace
}  // namespace vyk
