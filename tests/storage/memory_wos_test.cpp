#include "storage/memory_wos.hpp"

#include <gtest/gtest.h>

#include "storage/wos_backend.hpp"

namespace vyk {
namespace {

TEST(MemoryWosTest, InsertReplacesAndGetFindsThroughTheBackend) {
    WosBackend backend = new_memory_backend();
    MemoryWos& memory = *std::get<std::shared_ptr<MemoryWos>>(backend.store);

    EXPECT_EQ(*wos_get(backend, "never", "k"), nullptr);
    memory_wos_insert(memory, "t", "k", make_shared_bytes("first"));
    memory_wos_insert(memory, "t", "k", make_shared_bytes("second"));
    EXPECT_EQ(**wos_get(backend, "t", "k"), "second");
    EXPECT_EQ(*wos_get(backend, "t", "missing"), nullptr);
    EXPECT_EQ(memory.tables.at("t").size(), 1u);
}

TEST(MemoryWosTest, TablesAreListedFromTheirFirstEntry) {
    MemoryWos memory;
    EXPECT_TRUE(memory_wos_table_names(memory).empty());
    memory_wos_insert(memory, "b", "k", make_shared_bytes(""));
    memory_wos_insert(memory, "a", "k", make_shared_bytes(""));
    auto names = memory_wos_table_names(memory);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(MemoryWosTest, KeysAreOrderedAsUnsignedBytes) {
    MemoryWos memory;
    for (const char* key : {"b", "a\x80", "a"}) memory_wos_insert(memory, "t", key, make_shared_bytes(""));
    memory_wos_insert(memory, "t", std::string("a\x00", 2), make_shared_bytes(""));
    std::vector<std::string> keys;
    for (const auto& [key, value] : memory.tables.at("t")) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", std::string("a\x00", 2), "a\x80", "b"}));
}

}  // namespace
}  // namespace vyk
