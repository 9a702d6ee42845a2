/*
 * Exercises the in-memory write store through its free functions and through WosBackend.
 * new_memory_backend holds a shared MemoryWos, so rows written with memory_wos_insert are seen by
 * wos_get. Keys are visited in unsigned byte order, and table names come back unordered.
 */
#include "storage/memory_wos.hpp"

#include <gtest/gtest.h>

#include "storage/wos_backend.hpp"

namespace vyk {
namespace {

TEST(MemoryWosTest, InsertReplacesAndGetFindsThroughTheBackend) {
    WosBackend backend = new_memory_backend();
    // std::get reaches the MemoryWos alternative that new_memory_backend placed in the variant.
    MemoryWos& memory = *std::get<std::shared_ptr<MemoryWos>>(backend.store);

    EXPECT_EQ(*wos_get(backend, "never", "k"), std::nullopt);
    memory_wos_insert(memory, "t", "k", "first");
    memory_wos_insert(memory, "t", "k", "second");
    EXPECT_EQ((*wos_get(backend, "t", "k"))->bytes, "second");
    EXPECT_EQ(*wos_get(backend, "t", "missing"), std::nullopt);
    // Replacing the value of k leaves one entry.
    EXPECT_EQ(memory_wos_count(memory, "t"), 1u);
}

TEST(MemoryWosTest, TablesAreListedFromTheirFirstEntry) {
    MemoryWos memory;
    EXPECT_TRUE(memory_wos_table_names(memory).empty());
    memory_wos_insert(memory, "b", "k", "");
    memory_wos_insert(memory, "a", "k", "");
    auto names = memory_wos_table_names(memory);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(MemoryWosTest, KeysAreOrderedAsUnsignedBytes) {
    MemoryWos memory;
    for (const char* key : {"b", "a\x80", "a"}) memory_wos_insert(memory, "t", key, "");
    // The key is built with an explicit length because a literal would end at the NUL. In the
    // result, \x80 sorts after \x00 and the plain "a" comes first.
    memory_wos_insert(memory, "t", std::string("a\x00", 2), "");
    std::vector<std::string> keys;
    memory_wos_visit_from(memory, "t", {}, [&](std::string_view key, const StoredValue&) {
        keys.emplace_back(key);
        return true;
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"a", std::string("a\x00", 2), "a\x80", "b"}));
}

}  // namespace
}  // namespace vyk
