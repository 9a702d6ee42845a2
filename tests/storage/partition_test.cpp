/*
 * Checks how partition keys are read as 64-bit integers and as text, and how a partition spec
 * routes a key to a child table named like t__p_part_0. Each routing case is checked twice and the
 * two answers must agree. partition_for_key gives only a name. route_partition gives either an
 * existing partition or a proposed new one with its range. Auto-range specs are checked for
 * growing past the last bound, for keys that fall in gaps, and for bounds near the int64 limits.
 */
#include "storage/partition.hpp"

#include <gtest/gtest.h>

#include "support/partition_specs.hpp"
#include "util/hashing.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

constexpr int64_t kMax = testing::kMaxKey;
constexpr int64_t kMin = testing::kMinKey;
using testing::auto_spec;
using testing::range_spec;

// The read path: only a child name comes back, never a proposal for a new partition.
std::string read_side(const PartitionSpec& spec, std::string key) { return partition_for_key(spec, key); }

TEST(PartitionKeyTest, IntegerReading) {
    // Text keys read as plain decimal with one optional sign and any leading zeros. A text key
    // that overflows int64, holds spaces or an exponent, or has no digits reads as 0. Doubles
    // truncate toward zero and clamp to the int64 bounds, and NaN reads as 0.
    const std::pair<PartitionKey, int64_t> cases[] = {
        {"42"s, 42},          {"+42"s, 42},  {"-42"s, -42}, {"007"s, 7},
        {"9223372036854775807"s, kMax},      {"-9223372036854775808"s, kMin},
        {"9223372036854775808"s, 0},         {"-9223372036854775809"s, 0},
        {""s, 0},             {"-"s, 0},     {" 1"s, 0},    {"1 "s, 0},  {"+-1"s, 0}, {"1e3"s, 0},
        {int64_t{-5}, -5},    {2.9, 2},      {-2.9, -2},    {1e300, kMax}, {-1e300, kMin},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(partition_key_to_i64(key), expected) << partition_key_to_text(key);
    }
}

TEST(PartitionKeyTest, TextForms) {
    EXPECT_EQ(partition_key_to_text(int64_t{-12}), "-12");
    EXPECT_EQ(partition_key_to_text(0.1), "0.1");
    // Large doubles are written with all their digits, without an exponent.
    EXPECT_EQ(partition_key_to_text(1e21), "1000000000000000000000");
    EXPECT_EQ(partition_key_to_text("x"s), "x");
}

// Lower bounds are inclusive and upper bounds exclusive, so 10 lands in part_1. Keys in no range,
// such as 25 and -3, fall to the last partition. abc reads as 0 and so lands in part_0.
TEST(PartitionRoutingTest, Range) {
    const PartitionSpec spec = range_spec({{0, 10}, {10, 20}});
    const std::pair<const char*, const char*> cases[] = {
        {"5", "t__p_part_0"}, {"15", "t__p_part_1"}, {"10", "t__p_part_1"},
        {"25", "t__p_part_1"}, {"-3", "t__p_part_1"}, {"abc", "t__p_part_0"},
    };
    for (auto [key, child] : cases) {
        EXPECT_EQ(read_side(spec, key), child) << key;
        EXPECT_EQ(std::get<ExistingPartition>(route_partition(spec, std::string(key))).name, child) << key;
    }
    // With no ranges at all, a key still gets partition 0.
    EXPECT_EQ(read_side(range_spec({}), "5"), "t__p_part_0");
}

TEST(PartitionRoutingTest, HashAndList) {
    const PartitionSpec hash{HashStrategy{"id", 4}, "t", 4};
    for (std::string key : {"a"s, "user-17"s, ""s}) {
        // Hash routing takes the FNV-1a value of the key modulo the partition count.
        EXPECT_EQ(read_side(hash, key), "t__p_part_" + std::to_string(fnv1a_32(key) % 4));
    }
    // These two known values pin the hash, so routing of stored keys cannot shift unnoticed.
    EXPECT_EQ(fnv1a_32(""), 0x811c9dc5u);
    EXPECT_EQ(fnv1a_32("a"), 0xe40c292cu);

    const PartitionSpec list{ListStrategy{"c", {{"a", "b"}, {"c"}}}, "t", 2};
    EXPECT_EQ(read_side(list, "c"), "t__p_part_1");
    EXPECT_EQ(read_side(list, "b"), "t__p_part_0");
    // A key in no value list, such as z, goes to partition 0.
    EXPECT_EQ(read_side(list, "z"), "t__p_part_0");
}

TEST(PartitionRoutingTest, AutoRangeProposesWholeIntervalsPastTheLastBound) {
    const PartitionSpec spec = auto_spec(100, 4, {{0, 100}});
    // With intervals of 100 and a last bound of 100, key 250 needs two whole intervals, giving
    // [100, 300). Key 100 sits on the bound and needs only [100, 200).
    auto route = route_partition(spec, "250"s);
    ASSERT_TRUE(std::holds_alternative<NewPartition>(route));
    EXPECT_EQ(std::get<NewPartition>(route).name, "t__p_part_1");
    EXPECT_EQ(std::get<NewPartition>(route).range, (PartitionRange{100, 300}));
    EXPECT_EQ(std::get<NewPartition>(route_partition(spec, "100"s)).range, (PartitionRange{100, 200}));
}

// A key in a gap or below the first range goes to partition 0 while the
// spec may still grow, and to the last partition once it is at its maximum,
// on the read side and the insert side alike.
TEST(PartitionRoutingTest, AutoRangeKeysInNoRange) {
    const PartitionSpec growing = auto_spec(100, 4, {{100, 200}, {300, 400}});
    const PartitionSpec full = auto_spec(100, 2, {{100, 200}, {300, 400}});
    const std::pair<const PartitionSpec*, const char*> cases[] = {
        {&growing, "t__p_part_0"},
        {&full, "t__p_part_1"},
    };
    for (const auto& [spec, child] : cases) {
        for (const char* key : {"250", "50", "-7", "abc"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(read_side(*spec, key), child);
            EXPECT_EQ(std::get<ExistingPartition>(route_partition(*spec, std::string(key))).name, child);
        }
    }
    // A spec at its maximum gives keys past the last bound to the last partition instead of
    // proposing a new one.
    EXPECT_EQ(std::get<ExistingPartition>(route_partition(full, "900"s)).name, "t__p_part_1");
}

TEST(PartitionRoutingTest, AutoRangeBoundsSaturateWithoutOverflow) {
    const PartitionSpec far = auto_spec(kMax, 10, {{kMin, -1}});
    // From -1, one interval of kMax reaches kMax - 1, which is short of the key. A second interval
    // would overflow, so the bound stops at kMax.
    EXPECT_EQ(std::get<NewPartition>(route_partition(far, std::to_string(kMax))).range, (PartitionRange{-1, kMax}));
    const PartitionSpec full = auto_spec(10, 10, {{0, kMax}});
    // The spec has room for more partitions, but kMax already falls in [0, kMax], so no new
    // partition is proposed.
    EXPECT_EQ(std::get<ExistingPartition>(route_partition(full, std::to_string(kMax))).name, "t__p_part_0")
        << "the range reaching the largest key holds it";
}

}  // namespace
}  // namespace vyk
