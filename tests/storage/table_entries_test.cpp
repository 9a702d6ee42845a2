#include "storage/table_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// What a flush leaves behind: entries written or deleted after it took its
// snapshot keep their state; the moved ones and the tombstones go.
TEST(TableEntriesTest, WithoutMovedKeepsWhatChangedSinceTheSnapshot) {
    TableEntries entries;
    for (std::string key : {"a", "b", "c", "d"}) entries.put(key, key + "0");
    const std::vector<SharedEntry> moved = entries.snapshot();
    ASSERT_EQ(moved.size(), 4u);
    entries.put("b", "b1");  // rewritten after being copied out
    EXPECT_TRUE(entries.erase("c"));  // deleted after being copied out
    entries.put("e", "e0");  // new

    size_t dropped = 0;
    const std::unique_ptr<TableEntries> kept = entries.without_moved(moved, dropped);
    EXPECT_EQ(dropped, 2u);  // a and d
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(keys_of(*kept), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(value_of(*kept, "b"), "b1");

    EXPECT_EQ(kept->without_moved(kept->snapshot(), dropped), nullptr) << "nothing changed: nothing is kept";
    EXPECT_EQ(dropped, 2u);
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

}  // namespace
}  // namespace vyk
