/*
 * Tests reading a key as of a timestamp, where each write stores a version of the key under its
 * timestamp. The fixture writes versions through insert_versioned, or encodes them straight into
 * the store, and read turns the answer of get_snapshot into a string. A read must find the newest
 * version at or below its timestamp, in either tier.
 */
#include <gtest/gtest.h>

#include "engine/database.hpp"
#include "engine/versions.hpp"
#include "support/memory_db.hpp"
#include "transaction/mvcc/versioned_key.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

// What a snapshot read answered: the value, "<deleted>" or "<none>".
class SnapshotTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = testing::open_memory_db();

    // A nullopt value writes a deletion, which a later read reports as "<deleted>".
    void version(std::string_view key, uint64_t ts, std::optional<std::string_view> value) {
        ASSERT_TRUE(insert_versioned(*db, "t", key, value, ts));
    }
    // Writes a live version straight into the store under its encoded key, without going through
    // insert_versioned.
    void version_in_store(std::string_view key, uint64_t ts, std::string_view payload) {
        testing::put_in_store(*db, "t", encode_versioned_key(key, ts), encode_live_version(payload));
    }
    std::string read(std::string_view key, uint64_t ts) {
        auto answer = get_snapshot(*db, "t", key, ts);
        EXPECT_TRUE(answer) << answer.error().display();
        // Returning "<error>" also makes the test's own EXPECT_EQ fail, so a failed read is never
        // taken for an expected answer.
        if (!answer) return "<error>";
        switch (answer->kind) {
            case VersionRead::Kind::Value: return std::string(answer->value.bytes);
            case VersionRead::Kind::Deleted: return "<deleted>";
            case VersionRead::Kind::NotFound: break;
        }
        return "<none>";
    }
};

TEST_F(SnapshotTest, NewestVersionAtOrBelowTheReadTimestamp) {
    version("k", 3, "three");
    version("k", 7, "seven");
    // With versions at 3 and 7: reads at 5 and 6 find 3, a read at 2 finds nothing at or below it,
    // and the largest timestamp still finds 7.
    const std::pair<uint64_t, const char*> cases[] = {
        {2, "<none>"}, {3, "three"}, {5, "three"}, {6, "three"}, {7, "seven"}, {10, "seven"}, {~uint64_t{0}, "seven"},
    };
    for (auto [ts, expected] : cases) EXPECT_EQ(read("k", ts), expected) << "at " << ts;
}

TEST_F(SnapshotTest, DeletedAndEdgeValues) {
    version("k", 2, "live");
    version("k", 4, std::nullopt);
    // Timestamp 0 is the lowest possible, so it must be found both at 0 and at the largest
    // timestamp.
    version("", 0, "");  // empty key and empty value, the oldest timestamp
    EXPECT_EQ(read("k", 3), "live");
    EXPECT_EQ(read("k", 4), "<deleted>");
    EXPECT_EQ(read("", 0), "");
    EXPECT_EQ(read("", ~uint64_t{0}), "");
    EXPECT_EQ(read("absent", 100), "<none>");
}

TEST_F(SnapshotTest, RawValuesUnderVersionKeysAreAnsweredAsStored) {
    // Bytes placed in the tier without a version encoding come back exactly as stored.
    testing::put_in_tier(*db, "t", encode_versioned_key("k", 1), "\x00\x07raw"s);
    EXPECT_EQ(read("k", 1), "\x00\x07raw"s);
}

// Keys that begin with the user key sort among its versions; they never hide
// the version or answer for it.
TEST_F(SnapshotTest, LongerKeysWithTheSamePrefixAreSteppedOver) {
    version("k", 3, "mine");
    testing::put_in_tier(*db, "t", "k\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFB"s, "plain");
    version("k\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFB"s, 9, "theirs");
    testing::put_in_store(*db, "t", "k\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFA\xC4\x7B"s, "\x00\x01store plain"s);
    // At 5 the answer is the version at 3, not the neighbouring longer keys; at 2 there is
    // nothing.
    EXPECT_EQ(read("k", 5), "mine");
    EXPECT_EQ(read("k", 2), "<none>");
}

TEST_F(SnapshotTest, BothTiersAreConsultedAndTheNewerVersionWins) {
    version("k", 3, "tier");
    version_in_store("k", 7, "store");
    version_in_store("k", 2, "store-old");
    // At 10 the store's 7 beats the tier's 3; at 5 the tier's 3 beats the store's 2; at 2 only the
    // store's 2 is at or below.
    EXPECT_EQ(read("k", 10), "store");
    EXPECT_EQ(read("k", 5), "tier");
    EXPECT_EQ(read("k", 2), "store-old");

    version_in_store("j", 4, "flushed");
    version("j", 4, "rewritten");
    EXPECT_EQ(read("j", 4), "rewritten") << "the write tier holds the later write of one timestamp";
}

TEST_F(SnapshotTest, RewritingAVersionReplacesIt) {
    // Two writes at the same key and timestamp leave one version, and it holds the later value.
    version("k", 5, "first");
    version("k", 5, "second");
    EXPECT_EQ(read("k", 5), "second");
}

}  // namespace
}  // namespace vyk
