/*
 * Tests the engine's full scans, ranges, counts and table listing over both tiers: entries put
 * straight into the store and entries in the write tier. A full scan merges the tiers in stored
 * byte order, keeps the tier's entry on a shared key, strips version tags and key suffixes, and
 * drops deleted versions. A range returns entries as stored, and a count adds both tiers without
 * merging.
 */
#include "engine/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/constructors.hpp"
#include "engine/storage_tables.hpp"
#include "support/memory_db.hpp"
#include "transaction/mvcc/versioned_key.hpp"

namespace vyk {
namespace {

using namespace vyk::testing;

class ScanTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = *open_in_memory();

    KvPairs scan(std::string_view table = "t") { return scanned(*db, table); }
    KvPairs range(std::string_view start, std::string_view end) { return ranged(*db, "t", start, end); }
};

// b is in both tiers and the tier's value wins; the other table's entry never appears.
TEST_F(ScanTest, MergesBothTiersInStoredKeyOrderAndTheWriteTierWins) {
    put_in_store(*db, "t", "a", "store-a");
    put_in_store(*db, "t", "b", "store-b");
    put_in_tier(*db, "t", "b", "tier-b");
    put_in_tier(*db, "t", "c", "tier-c");
    put_in_store(*db, "t", "d", "store-d");
    put_in_store(*db, "other", "x", "not mine");

    const KvPairs expected{{"a", "store-a"}, {"b", "tier-b"}, {"c", "tier-c"}, {"d", "store-d"}};
    EXPECT_EQ(scan(), expected);
    // A range from the empty key to \xff covers every key here, so it matches the scan.
    EXPECT_EQ(range("", "\xff"), expected);
}

TEST_F(ScanTest, ScanPresentsVersionTagsAndKeys) {
    struct Case {
        std::string stored_key, stored_value;
        std::optional<KvPair> seen;  // none: left out
    };
    const std::string k1 = encode_versioned_key("k1", 7);
    const std::vector<Case> cases{
        {"p1", bytes({0x00, 0x01, 0x61, 0x62}), KvPair{"p1", "ab"}},  // live tag stripped
        {"p2", bytes({0x00, 0x03}), KvPair{"p2", bytes({0x00, 0x03})}},
        {"p3", bytes({0x00}), KvPair{"p3", bytes({0x00})}},
        {"p4", std::string(kDeletedVersion), std::nullopt},
        {"p5", bytes({0x01, 0x01}), KvPair{"p5", bytes({0x01, 0x01})}},
        {k1, encode_live_version("v"), KvPair{"k1", "v"}},
        {encode_versioned_key("k2", 3), std::string(kDeletedVersion), std::nullopt},
        // The suffix is missing: the key stays as stored.
        {std::string("0123456789ab"), "raw", KvPair{"0123456789ab", "raw"}},
    };
    KvPairs expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Alternate tiers: the rules hold for both.
        (i % 2 ? put_in_tier : put_in_store)(*db, "t", cases[i].stored_key, cases[i].stored_value);
    }
    // Expected order follows the stored keys, not the presented ones, because the scan walks
    // stored byte order.
    auto sorted = cases;
    std::sort(sorted.begin(), sorted.end(),
              [](const Case& a, const Case& b) { return ByteLess{}(a.stored_key, b.stored_key); });
    for (const Case& c : sorted) {
        if (c.seen) expected.push_back(*c.seen);
    }
    EXPECT_EQ(scan(), expected);

    // A range answers the entries exactly as stored.
    const KvPairs raw = range("", "\xff");
    // All eight entries come back, including deleted ones and encoded keys.
    ASSERT_EQ(raw.size(), cases.size());
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(),
                            [](const KvPair& p) { return p.key == "p4" && p.value == std::string(kDeletedVersion); }));
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(),
                            [&](const KvPair& p) { return p.key == k1 && p.value == encode_live_version("v"); }));
}

TEST_F(ScanTest, AKeyStoredPlainlyAndAsVersionsScansOncePerStoredKey) {
    put_in_store(*db, "t", "k", "plain");
    put_in_tier(*db, "t", encode_versioned_key("k", 5), encode_live_version("v5"));
    put_in_tier(*db, "t", encode_versioned_key("k", 9), encode_live_version("v9"));
    // The plain key sorts first, and the encoding puts timestamp 9 before 5, so each stored key
    // yields one entry with the newest version first.
    EXPECT_EQ(scan(), (KvPairs{{"k", "plain"}, {"k", "v9"}, {"k", "v5"}}));
}

TEST_F(ScanTest, RangeBounds) {
    for (const char* key : {"a", "b", "c"}) put_in_store(*db, "t", key, key);
    put_in_tier(*db, "t", "", "empty");
    put_in_tier(*db, "t", "b", "tier");

    // Ranges are half-open, and an empty or reversed range yields nothing; the empty key is found
    // from start "".
    EXPECT_EQ(range("b", "c"), (KvPairs{{"b", "tier"}}));  // start included, end excluded
    EXPECT_EQ(range("", "b"), (KvPairs{{"", "empty"}, {"a", "a"}}));
    EXPECT_TRUE(range("b", "b").empty());
    EXPECT_TRUE(range("c", "a").empty());
    EXPECT_TRUE(range("", "").empty());
}

TEST_F(ScanTest, AnUnknownTableIsEmptyEverywhere) {
    EXPECT_TRUE(scan("nothing").empty());
    // An unknown table gives an empty result, not an error, since the value is dereferenced.
    EXPECT_TRUE(range_table(*db, "nothing", "", "\xff")->empty());
    EXPECT_EQ(*count_table_entries(*db, "nothing"), 0u);
}

TEST_F(ScanTest, CountAddsBothTiersWithoutMerging) {
    put_in_store(*db, "t", "a", "1");
    put_in_store(*db, "t", "b", "1");
    put_in_tier(*db, "t", "b", "2");
    put_in_tier(*db, "t", encode_versioned_key("c", 2), std::string(kDeletedVersion));
    // Four entries result: a, b twice (once per tier, not merged) and c's deleted version.
    EXPECT_EQ(*count_table_entries(*db, "t"), 4u);
}

TEST_F(ScanTest, StorageTablesListEachNameOnce) {
    put_in_tier(*db, "both", "k", "v");
    put_in_store(*db, "both", "k", "v");
    put_in_tier(*db, "tier-only", "k", "v");
    put_in_store(*db, "store-only", "k", "v");
    // A name in both tiers is listed once; sorting removes any dependence on listing order.
    auto names = *list_storage_tables(*db);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"both", "store-only", "tier-only"}));
}

}  // namespace
}  // namespace vyk
