// KeyHashSet: membership exact across growth by inserts and by reserves,
// with the edge values of the slot encoding, in a table that stays compact.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "storage/key_hash_set.hpp"

namespace vyk {
namespace {

TEST(KeyHashSet, HoldsEveryHashThroughGrowth) {
    struct Case {
        const char* what;
        size_t count;
        size_t reserve_every;  // reserve this many more ahead, as appends do; 0: never
    };
    const Case cases[] = {
        {"one", 1, 0},
        {"grown by inserts", 200'000, 0},
        {"grown by reserves of appends", 200'000, 250},
        {"one reserve for all", 200'000, 200'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyHashSet set;
        for (size_t i = 0; i < c.count; ++i) {
            if (c.reserve_every != 0 && i % c.reserve_every == 0) set.reserve(i + c.reserve_every);
            ASSERT_TRUE(set.insert(KeyHashSet::hash("k" + std::to_string(i))));
        }
        EXPECT_EQ(set.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            ASSERT_TRUE(set.contains(KeyHashSet::hash("k" + std::to_string(i))));
            ASSERT_FALSE(set.contains(KeyHashSet::hash("m" + std::to_string(i))));
        }
        for (size_t i = 0; i < c.count; i += 97) EXPECT_FALSE(set.insert(KeyHashSet::hash("k" + std::to_string(i))));
        EXPECT_EQ(set.size(), c.count);
        // A large set stays within 12 bytes a hash (7/8 full, grown by a quarter).
        if (c.count > 1000) {
            EXPECT_LE(set.memory_size(), 12 * c.count);
        }
    }
}

TEST(KeyHashSet, TellsTheEdgeValuesFromAnEmptySlot) {
    KeyHashSet set;
    EXPECT_FALSE(set.contains(0));
    ASSERT_TRUE(set.insert(0));
    EXPECT_TRUE(set.contains(0));
    EXPECT_FALSE(set.contains(1));
    ASSERT_TRUE(set.insert(UINT64_MAX));
    EXPECT_TRUE(set.contains(UINT64_MAX));
    EXPECT_FALSE(set.insert(UINT64_MAX));
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace vyk
