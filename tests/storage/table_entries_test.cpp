#include "storage/table_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyk {
namespace {

std::vector<std::string> keys_of(const TableEntries& entries) {
    std::vector<std::string> keys;
    entries.for_each([&](const std::string& key, const SharedBytes&) {
        keys.push_back(key);
        return true;
    });
    return keys;
}

TEST(TableEntriesTest, DeletedKeysReadAsAbsentAndComeBackWhenWrittenAgain) {
    TableEntries entries;
    entries.put("a", make_shared_bytes("1"));
    entries.put("b", make_shared_bytes("2"));
    EXPECT_TRUE(entries.erase("a"));
    EXPECT_FALSE(entries.erase("a"));
    EXPECT_EQ(entries.get("a"), nullptr);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(keys_of(entries), std::vector<std::string>{"b"});

    entries.put("a", make_shared_bytes("3"));
    EXPECT_EQ(*entries.get("a"), "3");
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(keys_of(entries), (std::vector<std::string>{"a", "b"}));
}

TEST(TableEntriesTest, EraseUnchangedKeepsRewrittenEntriesAndDropsTombstones) {
    TableEntries entries;
    std::vector<SharedEntry> moved;
    for (std::string key : {"a", "b", "c", "d"}) {
        SharedBytes value = make_shared_bytes(key + "0");
        entries.put(key, value);
        moved.push_back({key, value});
    }
    entries.put("b", make_shared_bytes("b1"));  // rewritten after being copied out
    EXPECT_TRUE(entries.erase("c"));            // deleted after being copied out

    EXPECT_EQ(entries.erase_unchanged(moved), 2u);  // a and d
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(keys_of(entries), std::vector<std::string>{"b"});
    EXPECT_EQ(*entries.get("b"), "b1");
    entries.put("c", make_shared_bytes("c1"));
    EXPECT_EQ(keys_of(entries), (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace vyk
