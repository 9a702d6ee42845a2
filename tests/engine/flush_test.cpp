#include "engine/flush.hpp"
#include "storage/tier_flush.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/constructors.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/scan.hpp"
#include "engine/versions.hpp"
#include "support/deadline.hpp"
#include "support/eventually.hpp"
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

// Small flushes drain table after table on the caller's thread, large ones
// side by side on the caller's and other threads; either way a failing or
// throwing store keeps its table's entries in the tier (readable, still
// pending), the other tables are stored, and the error is the first failing
// table's in the tier's order (a throw reaches the caller).
TEST_F(FlushTest, AFailingStoreKeepsItsTableInTheTier) {
    struct Case {
        const char* name;
        size_t keys_per_table;
        std::vector<std::string> failing;
        bool drained_beside_the_caller;
        bool throws = false;
    };
    const std::vector<Case> cases{
        {"small, one failing", 2, {"b"}, false},
        {"large, one failing", kParallelDrainEntries / 2, {"c"}, true},
        {"large, two failing", kParallelDrainEntries / 2, {"b", "d"}, true},
        {"small, one throwing", 2, {"c"}, false, true},
        {"large, one throwing", kParallelDrainEntries / 2, {"a"}, true, true},
    };
    const std::vector<std::string> tables{"a", "b", "c", "d"};
    const auto key_of = [](size_t i) { return "k" + std::to_string(100000 + i); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db = *open_in_memory();
        SkipListStore& fresh = tier_of(*db);
        for (const std::string& table : tables)
            for (size_t i = 0; i < c.keys_per_table; ++i) put_in_tier(*db, table, key_of(i), table + key_of(i));
        const auto is_failing = [&](std::string_view table) {
            return std::ranges::find(c.failing, table) != c.failing.end();
        };
        // The error names its table; the first failing table in the tier's
        // order is the one reported.
        std::string first_failing;
        for (const std::string& table : version_store_table_names(db->version_store))
            if (first_failing.empty() && is_failing(table)) first_failing = table;
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> off_caller{0};
        const auto sink = [&](std::string_view table, std::span<const SharedEntry> entries) -> Status {
            // A large flush's caller drains tables too: here it waits for
            // another thread to drain one, so that it cannot drain them all.
            if (std::this_thread::get_id() != caller)
                off_caller.fetch_add(1);
            else if (c.drained_beside_the_caller)
                (void)eventually([&] { return off_caller.load() > 0; });
            if (is_failing(table) && c.throws) throw std::runtime_error("store lost");
            if (is_failing(table)) return fail(err::Storage{"disk on fire under " + std::string(table)});
            return store(table, entries);
        };

        if (c.throws) {
            EXPECT_THROW((void)drain_write_tier(fresh, sink), std::runtime_error);
        } else {
            auto status = drain_write_tier(fresh, sink);
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().display(),
                      EngineError(err::Storage{"disk on fire under " + first_failing}).display());
        }
        EXPECT_EQ(off_caller.load() > 0, c.drained_beside_the_caller);
        for (const std::string& table : tables) {
            SCOPED_TRACE(table);
            EXPECT_EQ(in_tier(table).size(), is_failing(table) ? c.keys_per_table : 0);
            EXPECT_EQ(in_store(table).size(), is_failing(table) ? 0 : c.keys_per_table);
            const KvPairs scanned_rows = scanned(*db, table);
            ASSERT_EQ(scanned_rows.size(), c.keys_per_table);
            EXPECT_EQ(scanned_rows.back(), (KvPair{key_of(c.keys_per_table - 1), table + key_of(c.keys_per_table - 1)}));
        }
        EXPECT_EQ(fresh.pending.load(), c.failing.size() * c.keys_per_table) << "what stays pending still counts";
        const size_t entry_bytes = key_of(0).size() + 1 + key_of(0).size();
        EXPECT_EQ(fresh.pending_bytes.load(), c.failing.size() * c.keys_per_table * entry_bytes);

        ASSERT_TRUE(flush_table(*db));
        for (const std::string& table : tables) EXPECT_EQ(in_store(table).size(), c.keys_per_table);
        EXPECT_EQ(fresh.pending.load(), 0u);
        EXPECT_EQ(fresh.pending_bytes.load(), 0u);
    }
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
    EXPECT_EQ(tier.pending_bytes.load(), std::string("knewfreshf").size());
    EXPECT_EQ(*scan_table(*db, "t"), (KvPairs{{"fresh", "f"}, {"k", "new"}, {"same", "v"}}));

    ASSERT_TRUE(flush_table(*db));
    EXPECT_EQ(in_store("t"), (KvPairs{{"fresh", "f"}, {"k", "new"}, {"same", "v"}}));
}

// A delete that starts while a flush is storing the key must wait for the
// flush, and is then not undone by it. The deleter publishes when its delete
// finished; the sink, once the deleter has started, asserts that it had not
// finished by the time the entries are stored.
TEST_F(FlushTest, ADeleteDuringTheFlushWaitsAndStaysDeleted) {
    put_in_tier(*db, "t", "k", "v");
    std::thread deleter;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    const auto deleting = [&](std::string_view table, std::span<const SharedEntry> entries) -> Status {
        deleter = std::thread([&] {
            started = true;
            EXPECT_EQ(delete_key(*db, "t", "k"), true);
            finished = true;
        });
        while (!started) std::this_thread::yield();
        Status stored = store(table, entries);
        EXPECT_FALSE(finished.load()) << "the delete finished while the flush was storing its key";
        return stored;
    };
    finish_within("a delete behind a flush", [&] {
        ASSERT_TRUE(drain_write_tier(tier, deleting));
        deleter.join();
    });
    EXPECT_TRUE(finished.load());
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

// Writers insert and rewrite keys while flushes and scans run, in one table
// (drained on the flushing thread) and in four (large flushes drain them
// side by side). A scan never misses a key whose insert finished before it
// began, and once everything is flushed every key holds its last value.
TEST_F(FlushTest, ConcurrentWritersScansAndFlushesLoseNothing) {
    constexpr int kKeys = 3000;
    constexpr int kRounds = 3;
    const auto key_of = [](int i) {
        char buf[16];
        snprintf(buf, sizeof buf, "k%06d", i);
        return std::string(buf);
    };
    for (const int tables : {1, 4}) {
        SCOPED_TRACE(tables);
        db = *open_in_memory();
        SkipListStore& fresh = tier_of(*db);
        const auto table_of = [&](int i) { return "t" + std::to_string(i % tables); };
        // Flushes wait for a large flush's worth, so that four tables drain
        // side by side.
        const uint64_t flush_at = tables == 1 ? 0 : kParallelDrainEntries;
        std::atomic<int> inserted{0};
        std::atomic<bool> writing{true};
        std::atomic<int> misses{0};

        std::thread writer([&] {
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kKeys; ++i) {
                    put_in_tier(*db, table_of(i), key_of(i), std::to_string(round));
                    if (round == 0) inserted.store(i + 1);
                }
            }
            writing = false;
        });
        std::thread flusher([&] {
            while (writing) {
                if (fresh.pending.load() >= flush_at) {
                    ASSERT_TRUE(flush_table(*db));
                } else {
                    std::this_thread::yield();
                }
            }
        });
        std::thread reader([&] {
            while (writing) {
                const int expected = inserted.load();
                size_t seen = 0;
                for (int t = 0; t < tables; ++t) seen += scan_table(*db, table_of(t))->size();
                if (seen < static_cast<size_t>(expected)) ++misses;
            }
        });
        writer.join();
        flusher.join();
        reader.join();

        EXPECT_EQ(misses.load(), 0);
        ASSERT_TRUE(flush_table(*db));
        size_t stored = 0;
        for (int t = 0; t < tables; ++t) {
            for (const KvPair& pair : in_store(table_of(t))) {
                ASSERT_EQ(pair.value, std::to_string(kRounds - 1)) << pair.key;
                ++stored;
            }
            EXPECT_TRUE(in_tier(table_of(t)).empty());
        }
        EXPECT_EQ(stored, static_cast<size_t>(kKeys));
    }
}

// Deletes share the flush gate (garbage collection runs beside them); the
// flush takes it alone. However many threads keep it shared, an insert that
// crosses the flush threshold must get its flush done: the deleters stop
// only once the inserter is through, so a starved flush fails the run at
// the deadline.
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
    finish_within("inserts beside deleters", [&] {
        for (int i = 0; i < kInserts; ++i) ASSERT_TRUE(insert_row(*db, "t", "k" + std::to_string(i), "v"));
    });
    inserting = false;
    for (std::thread& thread : threads) thread.join();

    ASSERT_TRUE(flush_table(*db));
    EXPECT_EQ(std::ranges::count_if(in_store("t"), [](const KvPair& p) { return p.key.starts_with("k"); }),
              kInserts);
}


}  // namespace
}  // namespace vyk
