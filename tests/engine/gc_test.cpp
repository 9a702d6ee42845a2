#include "transaction/mvcc/gc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <span>
#include <thread>
#include <vector>

#include "engine/crud.hpp"
#include "engine/database.hpp"
#include "engine/delete.hpp"
#include "engine/flush.hpp"
#include "engine/scan.hpp"
#include "engine/versions.hpp"
#include "storage/tier_flush.hpp"
#include "storage/wos_backend.hpp"
#include "support/deadline.hpp"
#include "support/file_db.hpp"
#include "support/memory_db.hpp"
#include "support/scratch_dir.hpp"
#include "transaction/mvcc/versioned_key.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

class GcTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = testing::open_memory_db();

    void watermark(uint64_t ts) { db->tx_manager->active_snapshots->insert("reader", ts); }
    uint64_t collect() {
        auto removed = gc_versions(*db);
        EXPECT_TRUE(removed) << removed.error().display();
        return removed.value_or(0);
    }
    bool present(std::string_view table, std::string_view key) {
        return testing::tier_get(*db, table, key).has_value();
    }
    // The timestamps of the versions of `key` left in the write tier.
    std::vector<uint64_t> left(std::string_view key, const std::vector<uint64_t>& written) {
        std::vector<uint64_t> out;
        for (uint64_t ts : written) {
            if (present("t", encode_versioned_key(key, ts))) out.push_back(ts);
        }
        return out;
    }
};

TEST_F(GcTest, KeepsWhatAReaderAtTheWatermarkCanSee) {
    struct Case {
        std::vector<uint64_t> versions;
        uint64_t watermark;
        std::vector<uint64_t> kept;
    };
    const Case cases[] = {
        {{1, 2, 3}, 5, {3}},
        {{2, 8}, 5, {2, 8}},
        {{5, 3}, 5, {5}},
        {{6, 5}, 5, {6, 5}},
        {{9, 7, 5, 4, 1}, 5, {9, 7, 5}},
        {{4}, 5, {4}},
    };
    for (const Case& c : cases) {
        db = testing::open_memory_db();
        for (uint64_t ts : c.versions) ASSERT_TRUE(insert_versioned(*db, "t", "k", "v", ts));
        watermark(c.watermark);
        EXPECT_EQ(collect(), c.versions.size() - c.kept.size());
        EXPECT_EQ(left("k", c.versions), c.kept) << "watermark " << c.watermark;
    }
}

// The deleted version hides the older ones; with nothing older left and no
// plain entry it goes too.
TEST_F(GcTest, ADeletedVersionHidesOlderOnesAndThenGoes) {
    ASSERT_TRUE(insert_versioned(*db, "t", "k", "v", 1));
    ASSERT_TRUE(insert_versioned(*db, "t", "k", std::nullopt, 3));
    watermark(5);
    EXPECT_EQ(collect(), 2u);
    EXPECT_EQ(left("k", {1, 3}), std::vector<uint64_t>{});
}

TEST_F(GcTest, WatermarkIsTheOldestSnapshotElseTheCurrentTimestamp) {
    EXPECT_EQ(gc_watermark(*db->tx_manager), 1u);
    for (int i = 0; i < 5; ++i) db->tx_manager->allocate_commit_ts();
    EXPECT_EQ(gc_watermark(*db->tx_manager), 6u);
    db->tx_manager->active_snapshots->insert("a", 4);
    db->tx_manager->active_snapshots->insert("b", 3);
    EXPECT_EQ(gc_watermark(*db->tx_manager), 3u);
}

TEST_F(GcTest, CollectsEachTableAndAgainFindsNothing) {
    for (const char* table : {"a", "b"}) {
        for (uint64_t ts : {1, 2}) ASSERT_TRUE(insert_versioned(*db, table, "k", "v", ts));
    }
    watermark(10);
    EXPECT_EQ(collect(), 2u);
    EXPECT_EQ(collect(), 0u);
}

// Only versioned keys with tagged values are versions; plain data that
// happens to look like a versioned key is never removed.
TEST_F(GcTest, LeavesEverythingElseAlone) {
    testing::put_in_tier(*db, "t", "plain", "v");
    for (uint64_t ts : {1, 2}) {
        testing::put_in_tier(*db, "t", encode_versioned_key("raw", ts), "untagged");
        testing::put_in_tier(*db, "t", encode_versioned_key("junk", ts), "\x00\x02junk"s);
    }
    testing::put_in_tier(*db, "t", encode_versioned_key("mixed", 1), "untagged");
    ASSERT_TRUE(insert_versioned(*db, "t", "mixed", "v", 2));
    watermark(10);

    EXPECT_EQ(collect(), 0u);
    EXPECT_TRUE(present("t", "plain"));
    EXPECT_EQ(left("raw", {1, 2}), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(left("junk", {1, 2}), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(left("mixed", {1, 2}), (std::vector<uint64_t>{1, 2}));
}

TEST_F(GcTest, EmptyDatabaseCollectsNothing) { EXPECT_EQ(collect(), 0u); }

// A history of writes to the key "k" of table "t".
struct Step {
    enum Kind { Put, Delete, Version, Flush } kind;
    std::optional<std::string> value;  // Put and Version; a Version without one is a deleted version
};

// What the reads of "k" answer: the plain get, then the snapshot reads at and
// after the watermark; "-" for not found.
std::vector<std::string> reads(Database& db, uint64_t watermark) {
    std::vector<std::string> out;
    const auto answer = [&](std::optional<std::string_view> value) { out.emplace_back(value.value_or("-")); };
    for (uint64_t ts : {watermark, watermark + 1, ~uint64_t{0}}) {
        auto read = get_snapshot(db, "t", "k", ts);
        EXPECT_TRUE(read) << read.error().display();
        answer(read && read->kind == VersionRead::Kind::Value ? std::optional(read->value.bytes) : std::nullopt);
    }
    auto plain = engine_get(db, "t", "k");
    EXPECT_TRUE(plain) << plain.error().display();
    answer(plain && *plain ? std::optional((*plain)->bytes) : std::nullopt);
    return out;
}

// The collection covers the write-optimized store as well as the write tier,
// across both (a version in the tier supersedes older ones in the store), and
// also takes a deleted version that has no older version and no plain entry
// beside it. No read at or after the watermark answers differently.
TEST_F(GcTest, CollectsBothTiersAndLoneDeletedVersionsWithoutChangingReads) {
    using enum Step::Kind;
    struct History {
        const char* name;
        std::vector<Step> steps;
        uint64_t entries_left;  // plain entries and versions, in both tiers
    };
    const History histories[] = {
        {"a deleted key leaves nothing", {{Put, "a"}, {Delete, {}}}, 0},
        {"a flushed deleted key leaves nothing", {{Put, "a"}, {Delete, {}}, {Flush, {}}}, 0},
        {"deleted after its flush", {{Put, "a"}, {Flush, {}}, {Delete, {}}}, 0},
        {"a plain entry keeps the deleted version beside it", {{Put, "a"}, {Delete, {}}, {Put, "b"}}, 2},
        {"a plain entry in the tier keeps a flushed deleted version",
         {{Delete, {}}, {Flush, {}}, {Put, "b"}}, 2},
        {"older versions go, then the deleted one", {{Version, "a"}, {Version, "b"}, {Delete, {}}}, 0},
        {"flushed versions are collected", {{Version, "a"}, {Version, "b"}, {Flush, {}}}, 1},
        {"the tier's version supersedes the store's", {{Version, "a"}, {Flush, {}}, {Version, "b"}}, 1},
        {"a deleted version in the tier ends the store's versions",
         {{Version, "a"}, {Flush, {}}, {Version, std::nullopt}}, 0},
        {"a lone live version stays", {{Version, "a"}, {Flush, {}}}, 1},
        {"a live version over a deleted one stays", {{Version, std::nullopt}, {Flush, {}}, {Version, "b"}}, 1},
        {"plain entries stay", {{Put, "a"}, {Flush, {}}, {Put, "b"}}, 2},
    };
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        db = testing::open_memory_db();
        for (const Step& step : history.steps) {
            switch (step.kind) {
                case Put: ASSERT_TRUE(insert_row(*db, "t", "k", *step.value)); break;
                case Delete: ASSERT_TRUE(delete_key(*db, "t", "k")); break;
                case Version:
                    ASSERT_TRUE(insert_versioned(*db, "t", "k", step.value, allocate_commit_ts(*db)));
                    break;
                case Flush: ASSERT_TRUE(flush_table(*db)); break;
            }
        }
        const uint64_t watermark = db->tx_manager->current_timestamp();
        const std::vector<std::string> before = reads(*db, watermark);
        collect();
        EXPECT_EQ(reads(*db, watermark), before);
        EXPECT_EQ(*count_table_entries(*db, "t"), history.entries_left);
    }
}

// A flush that has frozen the tier carries a key's live version into the
// store while a deleted version of the key, written after the freeze, waits
// in the tier. A collection meanwhile finds the live version hidden and the
// deleted one lone above it: it may remove the first, but not the second
// while the flush is under way, or the live version, landing in the store
// after the collection, would answer again for the key.
TEST_F(GcTest, LeavesADeletedVersionWhileAFlushCarriesWhatItHides) {
    constexpr int kKeys = 100;
    const auto key_of = [](int i) { return "k" + std::to_string(i); };
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(insert_versioned(*db, "t", key_of(i), "live", 2));
    std::promise<void> frozen;
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::thread flusher([&] {
        const TableSink sink = [&](std::string_view table, std::span<const SharedEntry> entries) {
            frozen.set_value();
            released.wait();
            return wos_insert_all(db->select_wos_for_table(table), table, entries);
        };
        EXPECT_TRUE(flush_write_tier(db->version_store, sink));
    });
    frozen.get_future().wait();
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(insert_versioned(*db, "t", key_of(i), std::nullopt, 3));
    watermark(5);
    const uint64_t during = collect();
    go.set_value();
    flusher.join();
    EXPECT_EQ(during, uint64_t{kKeys});  // the live versions only

    for (int i = 0; i < kKeys; ++i) {
        auto read = get_snapshot(*db, "t", key_of(i), 5);
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_NE(read->kind, VersionRead::Kind::Value) << key_of(i);
    }
    // Once the flush is through, the next collection takes both.
    collect();
    EXPECT_EQ(*count_table_entries(*db, "t"), 0u);
}

// One key inserted and deleted over and over, with a collection every so
// often and flushes on the way: what is left is no more than the last round.
TEST_F(GcTest, DeletingAKeyOverAndOverLeavesNothingBehind) {
    constexpr int kRounds = 30000;
    constexpr int kCollectEvery = 10000;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(insert_row(*db, "t", "k", "value"));
        ASSERT_TRUE(delete_key(*db, "t", "k"));
        if (round % kCollectEvery == 0) collect();
    }
    EXPECT_EQ(*count_table_entries(*db, "t"), 0u);
    EXPECT_EQ(*engine_get(*db, "t", "k"), std::nullopt);
}

// Collections race flushes while writers add one version per key: every
// version is the newest of its key and must stay, wherever a flush has
// moved it when a collection reads the tiers.
TEST_F(GcTest, CollectionBesideFlushesKeepsEveryVersionThatMustStay) {
    constexpr int kWriters = 4;
    constexpr int kKeysPerWriter = 1500;
    std::atomic<int> writers_left{kWriters};
    std::vector<std::vector<std::pair<std::string, uint64_t>>> written(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kKeysPerWriter; ++i) {
                const std::string key = std::to_string(w) + "-" + std::to_string(i);
                const uint64_t ts = allocate_commit_ts(*db);
                ASSERT_TRUE(insert_versioned(*db, "t", key, key, ts));
                written[w].emplace_back(key, ts);
            }
            --writers_left;
        });
    }
    threads.emplace_back([&] {
        while (writers_left > 0) ASSERT_TRUE(flush_table(*db));
    });
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            while (writers_left > 0) ASSERT_TRUE(gc_versions(*db));
        });
    }
    for (std::thread& thread : threads) thread.join();
    collect();

    size_t lost = 0;
    for (const auto& of_writer : written) {
        for (const auto& [key, ts] : of_writer) {
            auto read = get_snapshot(*db, "t", key, ts);
            ASSERT_TRUE(read);
            if (read->kind != VersionRead::Kind::Value || read->value.bytes != key) ++lost;
        }
    }
    EXPECT_EQ(lost, 0u);
}

// Writing a version again at its timestamp replaces it. Once the first copy
// is flushed, the store holds it and the tier the second under the same key;
// a collection dooms the store's copy, superseded by the tier's. A flush
// running beside the collection moves the tier's copy into the store in its
// place: the collection must not then remove that, the only copy.
class GcBesideFlushTest : public testing::ScratchDirTest, public ::testing::WithParamInterface<bool> {
protected:
    std::shared_ptr<Database> open(int round) {
        return GetParam() ? testing::open_file_db(path("db" + std::to_string(round))) : testing::open_memory_db();
    }
};

TEST_P(GcBesideFlushTest, KeepsAVersionRewrittenAtItsTimestamp) {
    constexpr int kRounds = 5;
    constexpr int kKeys = 2000;
    constexpr uint64_t kTs = 5;
    for (int round = 0; round < kRounds; ++round) {
        auto db = open(round);
        ASSERT_TRUE(db);
        while (current_timestamp(*db) < 2 * kTs) allocate_commit_ts(*db);
        for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(insert_versioned(*db, "t", std::to_string(i), "old", kTs));
        ASSERT_TRUE(flush_table(*db));
        for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(insert_versioned(*db, "t", std::to_string(i), "new", kTs));

        // The flush starts as the collection does, so that it often comes
        // between the collection's reads and its removals.
        std::atomic<bool> collecting{false};
        std::thread collector([&] {
            collecting = true;
            EXPECT_TRUE(gc_versions(*db));
        });
        while (!collecting) std::this_thread::yield();
        EXPECT_TRUE(flush_table(*db));
        collector.join();

        int lost = 0;
        for (int i = 0; i < kKeys; ++i) {
            auto read = get_snapshot(*db, "t", std::to_string(i), 2 * kTs);
            ASSERT_TRUE(read) << read.error().display();
            if (read->kind != VersionRead::Kind::Value || read->value.bytes != "new") ++lost;
        }
        EXPECT_EQ(lost, 0) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndOnFiles, GcBesideFlushTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnFiles" : "InMemory"; });

// A collection of a large versioned table holds nothing that a writer of
// another table waits for: the writer's inserts and flushes go on while it
// runs. (One that held off flushes for a whole table let a flush or two
// through between tables, never more.)
TEST(GcBesideWritersTest, AWriterOfAnotherTableGoesOn) {
    constexpr int kKeys = 30000;
    constexpr uint64_t kVersions = 3;
    constexpr uint64_t kFlushesDuringOne = 10;
    constexpr int kCollections = 20;
    auto db = testing::open_memory_db();
    for (int i = 0; i < kKeys; ++i) {
        for (uint64_t ts = 2; ts < 2 + kVersions; ++ts)
            ASSERT_TRUE(insert_versioned(*db, "big", std::to_string(i), "value", ts));
    }
    while (current_timestamp(*db) < 2 + kVersions) allocate_commit_ts(*db);
    ASSERT_TRUE(flush_table(*db));

    std::atomic<uint64_t> flushes{0};
    std::atomic<bool> stop{false};
    uint64_t most_during_one = 0;
    uint64_t removed = 0;
    testing::finish_within("collections beside a writer", [&] {
        std::thread writer([&] {
            for (uint64_t n = 0; !stop; ++n) {
                EXPECT_TRUE(insert_row(*db, "other", std::to_string(n), "value"));
                EXPECT_TRUE(flush_table(*db));
                ++flushes;
                // A flush that came back at once would keep a collection
                // that waited for it from starting (the flush gate prefers
                // the flush), and count its own turns as taken beside it.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // A collection that ends before the writer had its turns proves
        // nothing either way; the next ones, over what is left, give it
        // more chances.
        for (int run = 0; run < kCollections && most_during_one < kFlushesDuringOne; ++run) {
            const uint64_t before = flushes;
            auto collected = gc_versions(*db);
            EXPECT_TRUE(collected) << collected.error().display();
            removed += collected.value_or(0);
            most_during_one = std::max(most_during_one, flushes - before);
        }
        stop = true;
        writer.join();
    });
    EXPECT_GE(most_during_one, kFlushesDuringOne);
    EXPECT_EQ(removed, uint64_t{kKeys} * (kVersions - 1));
    auto newest = get_snapshot(*db, "big", "0", ~uint64_t{0});
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->kind, VersionRead::Kind::Value);
}

}  // namespace
}  // namespace vyk
