#include "engine/flush.hpp"
#include "storage/tier_flush.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/constructors.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/scan.hpp"
#include "engine/versions.hpp"
#include "support/memory_db.hpp"

namespace vyk {
namespace {

using namespace vyk::testing;

class FlushTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> db = *open_in_memory();
    SkipListStore& tier = tier_of(*db);

    KvPairs in_tier(std::string_view table) { return tier_entries(*db, table); }
    KvPairs in_store(std::string_view table) { return store_entries(*db, table); }

    // The sink flush_table uses, for tests that wrap it.
    Status store(std::string_view table, std::span<const SharedEntry> entries) {
        return wos_insert_all(db->primary_wos, table, entries);
    }
};

TEST_F(FlushTest, MovesEveryTableIntoItsStoreAndEmptiesTheTier) {
    KvPairs expected;
    for (int i = 9; i >= 0; --i) {
        const std::string key = "k" + std::to_string(i);
        put_in_tier(*db, "a", key, "a" + key);
        put_in_tier(*db, "b", key, "b" + key);
    }
    put_in_tier(*db, "a", "k0", "rewritten");
    put_in_tier(*db, "gone", "k", "v");
    ASSERT_TRUE(skiplist_store_delete(tier, "gone", "k"));

    ASSERT_TRUE(flush_table(*db));

    EXPECT_EQ(tier.pending.load(), 0u);
    EXPECT_TRUE(tier.tables.empty()) << "drained tables leave the tier";
    const KvPairs a = in_store("a");
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a.front(), (KvPair{"k0", "rewritten"}));
    EXPECT_EQ(in_store("b").back(), (KvPair{"k9", "bk9"}));
    EXPECT_TRUE(memory_wos_table_names(memory_store(*db)).size() == 2) << "an empty table is not stored";

    ASSERT_TRUE(flush_table(*db)) << "an empty tier flushes too";
    EXPECT_EQ(in_store("a").size(), 10u);
}

TEST_F(FlushTest, AFailingStoreKeepsItsTableInTheTier) {
    for (const char* table : {"a", "b", "c"}) {
        put_in_tier(*db, table, "k1", "v1");
        put_in_tier(*db, table, "k2", "v2");
    }
    const auto failing_b = [&](std::string_view table, std::span<const SharedEntry> entries) -> Status {
        if (table == "b") return fail(err::Storage{"disk on fire"});
        return store(table, entries);
    };

    auto status = drain_write_tier(tier, failing_b);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), EngineError(err::Storage{"disk on fire"}).display());
    EXPECT_EQ(in_tier("b").size(), 2u);
    EXPECT_TRUE(in_store("b").empty());
    // Every entry is somewhere, and a scan sees each once.
    for (const char* table : {"a", "c"}) EXPECT_EQ(in_tier(table).size() + in_store(table).size(), 2u);
    EXPECT_EQ(scan_table(*db, "b")->size(), 2u);
    EXPECT_GE(tier.pending.load(), 2u) << "what stays pending still counts";

    ASSERT_TRUE(flush_table(*db));
    for (const char* table : {"a", "b", "c"}) EXPECT_EQ(in_store(table).size(), 2u);
    EXPECT_EQ(tier.pending.load(), 0u);
}

TEST_F(FlushTest, AnEntryRewrittenDuringTheFlushStaysInTheTier) {
    put_in_tier(*db, "t", "k", "old");
    put_in_tier(*db, "t", "same", "v");
    // The sink plays a writer that lands while the entries are being stored.
    const auto rewriting = [&](std::string_view table, std::span<const SharedEntry> entries) -> Status {
        VYK_TRY(store(table, entries));
        put_in_tier(*db, "t", "k", "new");
        put_in_tier(*db, "t", "fresh", "f");
        return {};
    };

    ASSERT_TRUE(drain_write_tier(tier, rewriting));
    EXPECT_EQ(in_tier("t"), (KvPairs{{"fresh", "f"}, {"k", "new"}}));
    EXPECT_EQ(in_store("t"), (KvPairs{{"k", "old"}, {"same", "v"}}));
    EXPECT_EQ(tier.pending.load(), 2u) << "writes during the flush count towards the next";
    EXPECT_EQ(*scan_table(*db, "t"), (KvPairs{{"fresh", "f"}, {"k", "new"}, {"same", "v"}}));

    ASSERT_TRUE(flush_table(*db));
    EXPECT_EQ(in_store("t"), (KvPairs{{"fresh", "f"}, {"k", "new"}, {"same", "v"}}));
}

// A delete that starts while a flush is storing the key must not be undone
// by that flush. The sink gives the delete time to run before it stores: a
// delete that did not wait for the flush would find the key in neither tier.
TEST_F(FlushTest, ADeleteDuringTheFlushStaysDeleted) {
    put_in_tier(*db, "t", "k", "v");
    std::thread deleter;
    const auto deleting = [&](std::string_view table, std::span<const SharedEntry> entries) -> Status {
        deleter = std::thread([&] { EXPECT_EQ(delete_key(*db, "t", "k"), true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return store(table, entries);
    };
    ASSERT_TRUE(drain_write_tier(tier, deleting));
    deleter.join();
    EXPECT_EQ(*engine_get(*db, "t", "k"), std::nullopt);
    EXPECT_TRUE(std::ranges::none_of(in_store("t"), [](const KvPair& p) { return p.key == "k"; }));
}

TEST_F(FlushTest, AScanDuringTheFlushSeesEveryKey) {
    put_in_tier(*db, "t", "a", "1");
    put_in_tier(*db, "t", "b", "2");
    const KvPairs all{{"a", "1"}, {"b", "2"}};
    // The sink scans before and after storing: at either moment every key is
    // in one tier or the other.
    const auto scanning = [&](std::string_view table, std::span<const SharedEntry> entries) -> Status {
        EXPECT_EQ(*scan_table(*db, "t"), all);
        VYK_TRY(store(table, entries));
        EXPECT_EQ(*scan_table(*db, "t"), all);
        return {};
    };
    ASSERT_TRUE(drain_write_tier(tier, scanning));
    EXPECT_EQ(*scan_table(*db, "t"), all);
}

// Writers insert and rewrite keys while flushes and scans run. A scan never
// misses a key whose insert finished before it began, and once everything
// is flushed every key holds its last value.
TEST_F(FlushTest, ConcurrentWritersScansAndFlushesLoseNothing) {
    constexpr int kKeys = 3000;
    constexpr int kRounds = 3;
    const auto key_of = [](int i) {
        char buf[16];
        snprintf(buf, sizeof buf, "k%06d", i);
        return std::string(buf);
    };
    std::atomic<int> inserted{0};
    std::atomic<bool> writing{true};
    std::atomic<int> misses{0};

    std::thread writer([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kKeys; ++i) {
                put_in_tier(*db, "t", key_of(i), std::to_string(round));
                if (round == 0) inserted.store(i + 1);
            }
        }
        writing = false;
    });
    std::thread flusher([&] {
        while (writing) ASSERT_TRUE(flush_table(*db));
    });
    std::thread reader([&] {
        while (writing) {
            const int expected = inserted.load();
            const KvPairs pairs = *scan_table(*db, "t");
            if (pairs.size() < static_cast<size_t>(expected)) ++misses;
        }
    });
    writer.join();
    flusher.join();
    reader.join();

    EXPECT_EQ(misses.load(), 0);
    ASSERT_TRUE(flush_table(*db));
    const KvPairs stored = in_store("t");
    ASSERT_EQ(stored.size(), static_cast<size_t>(kKeys));
    for (const KvPair& pair : stored) ASSERT_EQ(pair.value, std::to_string(kRounds - 1)) << pair.key;
    EXPECT_TRUE(in_tier("t").empty());
}

// Deletes and garbage collection share the flush gate; the flush takes it
// alone. However many threads keep it shared, an insert that crosses the
// flush threshold must get its flush done: the deleters stop only once the
// inserter is through, so a starved flush shows as a test that never ends.
TEST_F(FlushTest, DeletersNeverStarveTheFlush) {
    constexpr int kDeleters = 12;
    constexpr int kInserts = 3000;
    tier.flush_threshold = 300;
    std::atomic<bool> inserting{true};
    std::vector<std::thread> threads;
    for (int d = 0; d < kDeleters; ++d) {
        threads.emplace_back([&, d] {
            const std::string key = "gone" + std::to_string(d);
            for (int round = 0; inserting; ++round) {
                ASSERT_TRUE(delete_key(*db, "t", key));
                if (d == 0 && round % 64 == 0) {
                    ASSERT_TRUE(gc_versions(*db));
                }
            }
        });
    }
    for (int i = 0; i < kInserts; ++i) ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v"));
    inserting = false;
    for (std::thread& thread : threads) thread.join();

    ASSERT_TRUE(flush_table(*db));
    EXPECT_EQ(std::ranges::count_if(in_store("t"), [](const KvPair& p) { return p.key.starts_with("k"); }),
              kInserts);
}


}  // namespace
}  // namespace vyk
