#include "storage/memory_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "storage/stored_row_values.hpp"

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

// Stored SQL rows are kept as deltas from their schema's first row: every
// read path gives back the exact bytes, through replaces, erases and a
// compaction, beside plain values, and the arena holds a fraction of them.
TEST(MemoryTableTest, StoredRowsReadBackExactlyFromAFractionOfTheirBytes) {
    using columnar::testing::float64s;
    using columnar::testing::int64s;
    using columnar::testing::strings;
    const columnar::SchemaRef schema = testing::row_schema(
        {{"id", columnar::TypeId::Int64}, {"x", columnar::TypeId::Float64}, {"s", columnar::TypeId::Utf8}});
    const auto row = [&](int64_t i, int round) {
        const std::optional<std::string> text =
            i % 7 == 0 ? std::nullopt : std::optional<std::string>(i % 5 == 0 ? "" : "s" + std::to_string(i + round));
        return testing::stored_row(schema, {int64s({i}), float64s({i % 3 == 0 ? std::nullopt : std::optional(i * 0.5)}),
                                            strings({text})});
    };
    MemoryTable table;
    Model model;
    constexpr int kRows = 20000;
    size_t row_bytes = 0;
    std::vector<std::pair<std::string, std::string>> batch;
    for (int i = 0; i < kRows; ++i) {
        const std::string key = "row" + std::to_string(1000000 + i);
        const std::string value = i % 100 == 0 ? "plain value " + std::to_string(i) : row(i, 0);
        row_bytes += value.size();
        model[key] = value;
        if (i % 2 == 0) {
            table.insert(key, value);
        } else {
            batch.emplace_back(key, value);
        }
    }
    std::vector<SharedEntry> entries;
    for (const auto& [key, value] : batch) entries.push_back({key, ByteSlice::whole(make_shared_bytes(value))});
    table.insert_all(entries);
    ASSERT_NO_FATAL_FAILURE(expect_same(table, model));
    EXPECT_LT(table.bytes_held(), row_bytes / 4);

    // Replacing every row four times leaves enough dead bytes to compact.
    for (int round = 1; round <= 4; ++round) {
        for (int i = 0; i < kRows; ++i) {
            const std::string key = "row" + std::to_string(1000000 + i);
            model[key] = row(i, round);
            table.insert(key, model[key]);
        }
        for (int i = round; i < kRows; i += 11) {
            const std::string key = "row" + std::to_string(1000000 + i);
            EXPECT_EQ(table.erase(key), model.erase(key) == 1);
        }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(table, model));
    uint64_t payload = 0;
    for (const auto& [key, value] : model) payload += key.size() + value.size();
    EXPECT_EQ(table.payload_bytes(), payload);
}

}  // namespace
}  // namespace vyk
