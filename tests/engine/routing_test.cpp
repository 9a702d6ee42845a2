/*
 * Tests how writes to a partitioned table are routed to child tables named from the parent, such
 * as t__p_part_1, and how reads follow them. Each test installs a spec in the database's shared
 * spec map, writes through the ordinary calls, and checks where entries land, how an auto-range
 * spec grows, and the per-child write counters.
 */
#include "engine/routing.hpp"

#include <gtest/gtest.h>

#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/versions.hpp"
#include "storage/partition.hpp"
#include "support/memory_db.hpp"
#include "support/partition_specs.hpp"
#include "util/hashing.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

constexpr int64_t kMax = testing::kMaxKey;
constexpr int64_t kMin = testing::kMinKey;
using testing::auto_spec;
using testing::range_spec;

class PartitionedDatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = testing::open_memory_db();

    void partition(std::string table, PartitionSpec spec) {
        db->partition_specs->write([&](auto& specs) {
            specs[table] = std::make_shared<const PartitionSpec>(std::move(spec));
        });
    }
    // Returns a copy of the current spec, so the test sees growth made by earlier inserts; at
    // throws if the table has none.
    PartitionSpec spec_of(const std::string& table) {
        return db->partition_specs->read([&](const auto& specs) { return *specs.at(table); });
    }
};

TEST_F(PartitionedDatabaseTest, AutoRangeGrowsUpToItsMaximum) {
    // The expected ranges trace it: 250 lies past [0, 100), so a child [100, 300) is added and 120
    // then routes there; 300 adds [300, 400) as the third child; with three children, 5000 goes to
    // the last one instead.
    partition("t", auto_spec(100, 3, {{0, 100}}));
    EXPECT_EQ(route_partition_for_insert(*db, "t", "250"), "t__p_part_1");
    EXPECT_EQ(route_partition_for_insert(*db, "t", "120"), "t__p_part_1");
    EXPECT_EQ(route_partition_for_insert(*db, "t", "300"), "t__p_part_2");
    EXPECT_EQ(route_partition_for_insert(*db, "t", "5000"), "t__p_part_2") << "at the maximum";
    const PartitionSpec grown = spec_of("t");
    EXPECT_EQ(grown.partition_count, 3u);
    EXPECT_EQ(std::get<AutoRangeStrategy>(grown.strategy).ranges,
              (std::vector<PartitionRange>{{0, 100}, {100, 300}, {300, 400}}));
    // A table without a spec routes to its own name.
    EXPECT_EQ(route_partition_for_insert(*db, "plain", "250"), "plain");
}

// Whatever the PartitionSpec, a key is read from the child it was written
// to, also when later writes grow the PartitionSpec.
TEST_F(PartitionedDatabaseTest, KeysAreReadWhereTheyWereWritten) {
    // Keys fall in gaps, below and far above the ranges, at both integer extremes, and some are
    // not numbers at all; each strategy must place every key where it can be read back.
    const std::vector<std::string> keys = {"50",  "150", "250",  "-7", "1000", "99999", "abc",
                                           "\xFF\xFE"s, std::to_string(kMax), std::to_string(kMin),
                                           "450", "5"};
    const std::pair<const char*, PartitionSpec> specs[] = {
        {"gaps", auto_spec(100, 8, {{100, 200}, {300, 400}})},
        {"near max", auto_spec(kMax / 2, 8, {{kMax - 10, kMax - 5}})},
        {"capped", auto_spec(10, 2, {{0, 10}})},
        {"range", range_spec({{0, 10}, {10, 20}})},
        {"hash", {HashStrategy{"id", 3}, "hash", 3}},
        {"list", {ListStrategy{"id", {{"a"}, {"50", "abc"}}}, "list", 2}},
    };
    for (const auto& [name, spec] : specs) {
        SCOPED_TRACE(name);
        PartitionSpec named = spec;
        // The parent is set to the table the spec is registered under, so its children are named
        // after that table.
        named.parent = name;
        partition(name, named);
        for (const std::string& key : keys) ASSERT_TRUE(insert_row(*db, name, key, "v:" + key));
        for (const std::string& key : keys) {
            auto value = engine_get(*db, name, key);
            ASSERT_TRUE(value);
            EXPECT_EQ(testing::copy(*value), "v:" + key) << ::testing::PrintToString(key);
        }
    }
}

// A versioned write and a delete leave entries behind, so they claim the
// key's partition as an insert does.
TEST_F(PartitionedDatabaseTest, VersionsAreReadWhereTheyWereWritten) {
    partition("t", auto_spec(100, 4, {{0, 100}}));
    ASSERT_TRUE(insert_versioned(*db, "t", "250", "v", 5));
    ASSERT_EQ(delete_key(*db, "t", "450"), false);  // no key, but its deleted version at ts 2
    ASSERT_TRUE(insert_row(*db, "t", "260", "grows nothing more"));
    // Both reads succeed only if the version and the delete's entry went to the child that the key
    // routes to.
    auto read = get_snapshot(*db, "t", "250", 5);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, VersionRead::Kind::Value);
    read = get_snapshot(*db, "t", "450", 2);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, VersionRead::Kind::Deleted);
}

TEST_F(PartitionedDatabaseTest, RoutedWritesAreCountedPerChild) {
    partition("t", range_spec({{0, 10}, {10, 20}}));
    ASSERT_TRUE(insert_row(*db, "t", "5", "a"));
    ASSERT_TRUE(insert_row(*db, "t", "6", "b"));
    ASSERT_TRUE(insert_row(*db, "t", "15", "c"));
    ASSERT_TRUE(insert_row(*db, "plain", "1", "d"));

    // Keys 5 and 6 fall in [0, 10) and key 15 falls in [10, 20), giving 2 writes and 1 write.
    EXPECT_EQ(db->partition_write_stats->get("t__p_part_0")->writes, 2u);
    EXPECT_EQ(db->partition_write_stats->get("t__p_part_1")->writes, 1u);
    EXPECT_EQ(db->partition_write_stats->size(), 2u) << "an unrouted write is not counted";
    EXPECT_GT(db->partition_first_write->get("t__p_part_0").value_or(0), 1'600'000'000u);
    // The row is stored under the child's name in the write tier, not under the parent's.
    EXPECT_NE(testing::tier_get(*db, "t__p_part_0", "5"), std::nullopt);
    EXPECT_EQ(testing::tier_get(*db, "t", "5"), std::nullopt);
}

TEST_F(PartitionedDatabaseTest, InvalidUtf8IsHashedAfterReplacement) {
    partition("t", {HashStrategy{"id", 4}, "t", 4});
    ASSERT_TRUE(insert_row(*db, "t", "a\xFF", "v"));
    // The invalid byte is hashed as the replacement character's bytes, and fnv1a_32 of that modulo
    // 4 picks the child; the stored key keeps its original byte.
    const std::string child = "t__p_part_" + std::to_string(fnv1a_32("a\xEF\xBF\xBD") % 4);
    EXPECT_NE(testing::tier_get(*db, child, "a\xFF"), std::nullopt);
}

}  // namespace
}  // namespace vyk
