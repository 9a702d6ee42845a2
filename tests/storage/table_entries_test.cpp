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
    entries.drop_frozen();  // stored
    EXPECT_TRUE(entries.empty());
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
