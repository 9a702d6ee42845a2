#include "storage/memory_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace vyk {
namespace {

using Model = std::map<std::string, std::string, ByteLess>;

std::map<std::string, std::string, ByteLess> contents(const MemoryTable& table, std::string_view from = {}) {
    Model out;
    std::string previous;
    table.visit_from(from, [&](std::string_view key, const StoredValue& value) {
        EXPECT_TRUE(out.empty() || ByteLess{}(previous, key)) << "keys come in order";
        previous = key;
        out.emplace(key, value.bytes);
        return true;
    });
    return out;
}

void expect_same(const MemoryTable& table, const Model& model) {
    ASSERT_EQ(table.size(), model.size());
    ASSERT_EQ(contents(table), model);
    for (const auto& [key, value] : model) {
        const std::optional<ByteSlice> found = table.get(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(found->bytes, value);
    }
}

// Keys of varied lengths that share prefixes, so ties between the 8-byte
// prefixes the ordered index keeps are common, plus the empty key.
std::string random_key(std::mt19937_64& random) {
    static const char* stems[] = {"", "a", "abcdefgh", "abcdefgh\x00", "abcdefgi", "\xff\xff\xff\xff\xff\xff\xff\xff"};
    std::string key = stems[random() % 6];
    const size_t tail = random() % 4;
    for (size_t i = 0; i < tail; ++i) key.push_back(static_cast<char>(random() % 3 == 0 ? 0 : random() % 256));
    return key;
}

// Single inserts, sorted and unsorted batches and erases against a std::map,
// through leaf splits, emptied leaves and compactions.
TEST(MemoryTableTest, MatchesAnOrderedMapThroughEveryKindOfWrite) {
    MemoryTable table;
    Model model;
    std::mt19937_64 random(7);
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 300; ++i) {
            const std::string key = random_key(random) + std::to_string(random() % 400);
            const std::string value(random() % 40, static_cast<char>('a' + round % 26));
            table.insert(key, value);
            model[key] = value;
        }
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 0; i < 500; ++i)
            pairs.emplace_back(random_key(random) + std::to_string(random() % 400), std::to_string(round * 1000 + i));
        if (round % 2 == 0) {
            std::ranges::sort(pairs, ByteLess{}, &std::pair<std::string, std::string>::first);
            auto [first, last] = std::ranges::unique(pairs, {}, &std::pair<std::string, std::string>::first);
            pairs.erase(first, last);
        }
        std::vector<SharedEntry> batch;
        for (const auto& [key, value] : pairs) batch.push_back({key, ByteSlice::whole(make_shared_bytes(value))});
        table.insert_all(batch);
        for (const auto& [key, value] : pairs) model[key] = value;  // the last of a key wins
        for (int i = 0; i < 400; ++i) {
            const std::string key = random_key(random) + std::to_string(random() % 400);
            EXPECT_EQ(table.erase(key), model.erase(key) == 1) << key;
        }
        ASSERT_NO_FATAL_FAILURE(expect_same(table, model));
    }
    const std::string from = "abcdefgh";
    EXPECT_EQ(contents(table, from), Model(model.lower_bound(from), model.end()));
}

TEST(MemoryTableTest, ReadersKeepValuesThatAreReplacedOrCompactedAway) {
    MemoryTable table;
    table.insert("k", "first");
    const std::optional<ByteSlice> held = table.get("k");
    ASSERT_TRUE(held);
    const std::string big(64 << 10, 'x');
    for (int i = 0; i < 100; ++i) table.insert("k", big + std::to_string(i));  // enough dead bytes to compact
    EXPECT_LT(table.bytes_held(), size_t{4} << 20);
    EXPECT_EQ(held->bytes, "first");
    EXPECT_EQ(table.get("k")->bytes, big + "99");
}

// Memory follows what the table holds: a key written and erased over and
// over leaves no more than a few chunks behind.
TEST(MemoryTableTest, DeadBytesAreReclaimed) {
    MemoryTable table;
    const std::string value(100, 'v');
    for (int i = 0; i < 100000; ++i) {
        table.insert("k" + std::to_string(i), value);
        ASSERT_TRUE(table.erase("k" + std::to_string(i)));
    }
    EXPECT_EQ(table.size(), 0u);
    EXPECT_LE(table.bytes_held(), 2 * MemoryTable::kCompactMinBytes + EntryArena::kChunkBytes);
    EXPECT_FALSE(table.get("k1"));
    EXPECT_TRUE(contents(table).empty());
}

}  // namespace
}  // namespace vyk
