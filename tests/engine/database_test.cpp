/*
 * Checks what open_in_memory builds and how a Database is torn down: fresh members and defaults,
 * optimizer rule order, and the size of the parallel pool, seen through thread names under /proc.
 * It also checks the order in which members are released on drop, that the index worker still
 * drains its queue after the drop, and that no thread outlives its database. Thread names come
 * from /proc/self/task, so the thread tests depend on Linux. A closing test checks Histogram
 * bucketing and sum saturation.
 */
#include "engine/database.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "engine/constructors.hpp"
#include "support/affinity.hpp"
#include "support/eventually.hpp"
#include "util/cpu_count.hpp"

namespace vyk {
namespace {

// Unwraps the open result and records the error in the test if opening failed.
std::shared_ptr<Database> open() {
    auto db = open_in_memory();
    EXPECT_TRUE(db) << db.error().display();
    return *std::move(db);
}

// The names of this process's threads.
std::multiset<std::string> thread_names() {
    // A multiset, because two databases each name a thread vyk-parallel-0.
    std::multiset<std::string> names;
    // Each entry of /proc/self/task is one thread of this process, and its comm file holds the
    // name. The "." and ".." entries are skipped.
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

TEST(OpenInMemoryTest, FreshMembers) {
    auto db = open();
    EXPECT_TRUE(db->data_dir->starts_with("/"));
    struct stat st;
    // The database keeps an absolute data_dir path, but nothing may exist there once
    // open_in_memory returns.
    EXPECT_NE(stat(db->data_dir->c_str(), &st), 0) << "scratch directory left behind";

    EXPECT_EQ(db->tx_manager->current_timestamp(), 1u);
    // The clock starts at 1 and each allocation returns the next value, 2 and then 3.
    EXPECT_EQ(db->tx_manager->allocate_commit_ts(), 2u);
    EXPECT_EQ(db->tx_manager->allocate_commit_ts(), 3u);

    EXPECT_FALSE(db->secondary_wos);
    // Without a secondary WOS, every table name routes to the primary one.
    EXPECT_EQ(&db->select_wos_for_table("any"), &db->primary_wos);
    EXPECT_FALSE(flush_due(db->version_store));
    EXPECT_TRUE(db->index_tx.has_value());
    EXPECT_EQ(db->wal, nullptr);
    EXPECT_EQ(db->wal_mode, WalMode::NoFsync);
    EXPECT_EQ(db->columnar_cache->memory_limit, uint64_t{1} << 30);
    EXPECT_EQ(db->materialized_views->refresh_delay_ms, 1000u);
    EXPECT_EQ(db->access_history->read([](const AccessHistory& h) { return h.limit; }), 1000u);
    EXPECT_EQ(db->slot_table->mask, 1023u);
    EXPECT_EQ(db->node_ring->ring, db->node_ring_2->ring);
    EXPECT_EQ(db->node_ring->ring.size(), 400u);

    EXPECT_EQ(db->config.columnar_refresh.kind, ColumnarRefresh::Kind::PendingRows);
    EXPECT_EQ(db->config.columnar_refresh.threshold, 10000u);
    EXPECT_EQ(db->config.parallel_ratio, 1.0);
    EXPECT_EQ(db->parallel_engine->config.parallel_min_rows, 1000u);

    for (size_t i = 0; i < Metrics::kCounters; ++i) EXPECT_EQ(db->metrics->counters[i].load(), 0u);
    EXPECT_EQ(db->metrics->query_latency.name(), "vyk_query_latency_us");
    EXPECT_EQ(db->metrics->insert_latency.name(), "vyk_insert_latency_us");
    EXPECT_EQ(db->metrics->query_latency.counts().count, 0u);
}

TEST(OpenInMemoryTest, OptimizerRulesInOrder) {
    auto db = open();
    std::vector<std::string> names;
    for (const auto& rule : db->optimizer_rules) names.emplace_back(rule->rule_name());
    EXPECT_EQ(names, (std::vector<std::string>{"SubqueryUnnesting", "PredicatePushdown",
                                               "ProjectionPushdown", "ConstantFolding",
                                               "DistributedPushdown", "LimitPushdown", "TierPruning"}));
}

TEST(OpenInMemoryTest, PoolSizeAndThreadNames) {
    auto db = open();
    // Ratio 1.0 matches config.parallel_ratio as checked above, so the expected size comes from
    // the same formula the pool uses.
    const size_t expected = parallel_thread_count(1.0, cpu_count());
    EXPECT_EQ(db->parallel_engine->pool->thread_count(), expected);
    auto names = thread_names();
    // Threads are numbered 0 to expected minus 1, each exactly once, and none past the last.
    for (size_t i = 0; i < expected; ++i)
        EXPECT_EQ(names.count("vyk-parallel-" + std::to_string(i)), 1u) << i;
    EXPECT_EQ(names.count("vyk-parallel-" + std::to_string(expected)), 0u);

    // A second database has a pool of its own, numbered from 0 again.
    auto second = open();
    EXPECT_EQ(thread_names().count("vyk-parallel-0"), 2u);
}

TEST(OpenInMemoryTest, PoolFollowsARestrictedAffinityMask) {
    std::shared_ptr<Database> db;
    {
        // Open inside this scope so that the pool is sized while only three CPUs are allowed. The
        // restriction ends with the scope, but the pool keeps its size.
        testing::RestrictedAffinity three(3);
        if (!three.active()) GTEST_SKIP() << "needs 3 CPUs";
        db = open();
    }
    const size_t threads = db->parallel_engine->pool->thread_count();
    EXPECT_EQ(threads, std::min<size_t>(3, parallel_thread_count(1.0, cpu_count())));
    auto names = thread_names();
    for (size_t i = 0; i < threads; ++i) EXPECT_EQ(names.count("vyk-parallel-" + std::to_string(i)), 1u);
    EXPECT_EQ(names.count("vyk-parallel-" + std::to_string(threads)), 0u);
}

// release_observer is called with each member's name as the destructor releases it, so the list
// records the teardown order.
TEST(DatabaseDropTest, ReleasesMembersInDeclarationOrder) {
    std::vector<std::string> released;
    {
        auto db = open();
        db->release_observer = [&](std::string_view member) { released.emplace_back(member); };
    }
    const std::vector<std::string> expected = {
        "view_refresher", "version_store", "primary_wos", "secondary_wos", "data_dir", "wos_routing",
        "shadow_schemas", "table_batches", "table_schemas", "index_registry", "row_counters",
        "optimizer_rules", "wal", "encrypted_wal", "tx_manager", "columnar_cache",
        "operator_memory", "index_tx", "index_definitions", "map_group", "entry_list",
        "triggers", "procedures", "scheduler", "parallel_engine", "views",
        "materialized_views", "partition_specs", "partition_write_stats", "aux_map_1",
        "aux_map_2", "aux_map_3", "partition_first_write", "aux_flag_1", "aux_flag_2",
        "config", "access_history", "replication_master", "node_ring", "node_ring_2",
        "metrics", "slot_table", "table_policies", "library_threads"};
    EXPECT_EQ(released, expected);
}

// parallel_engine is released before materialized_views, so by the time the observer sees
// materialized_views the pool must already be destroyed, with no other owner keeping it alive.
TEST(DatabaseDropTest, ReleasedMembersAreGoneBeforeLaterOnesGo) {
    std::weak_ptr<MaterializedViewRegistry> views;
    std::weak_ptr<ParallelEngine> pool;
    bool pool_gone_when_views_released = false;
    {
        auto db = open();
        views = db->materialized_views;
        pool = db->parallel_engine;
        db->release_observer = [&](std::string_view member) {
            if (member == "materialized_views") pool_gone_when_views_released = pool.expired();
        };
    }
    EXPECT_TRUE(pool_gone_when_views_released);
    EXPECT_TRUE(views.expired());
}

TEST(DatabaseDropTest, WorkerAppliesQueuedUpdatesAfterTheDrop) {
    // Holding the registry past the drop lets the test read the index after the database is gone.
    std::shared_ptr<IndexRegistry> registry;
    {
        auto db = open();
        registry = db->index_registry;
        // The index is created directly in the registry, so the updates sent below are applied
        // only by the worker.
        auto columns = registry->tables.get_or_create("t", [] { return std::make_shared<ColumnIndexes>(); });
        columns->insert("key", std::make_shared<HashIndex>());
        // Queues 100 updates for key "k", row ids 0 to 99, just before the database is dropped.
        for (uint64_t row = 0; row < 100; ++row) db->index_tx->send(UpdateIndex{"t", "key", "k", row});
    }
    auto index = find_index(*registry, "t", "key");
    ASSERT_NE(index, nullptr);
    // The worker ends only after draining its queue; wait for the last update.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t applied = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        applied = [&] {
            ReaderLock lock(index->mutex);
            // An empty index counts as 0 applied; otherwise the count is the number of row ids
            // listed for "k".
            return index->entries.empty() ? 0 : index->entries.at("k").size();
        }();
        if (applied == 100) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(applied, 100u);
    ReaderLock lock(index->mutex);
    // The worker applies updates in send order, so position n holds row id n.
    for (uint64_t row = 0; row < 100; ++row) EXPECT_EQ(index->entries.at("k")[row], row);
}

TEST(DatabaseDropTest, NoThreadOutlivesItsDatabase) {
    // A first database lets any runtime helper thread (a sanitizer's, say)
    // start. Its detached worker may still be ending when `before` is
    // counted, so the threads left at the end need only be among those.
    open().reset();
    const auto before = thread_names();
    // Two hundred opens and drops. Every name left at the end must be among the names counted
    // before, as multiset inclusion, so any extra thread fails the test.
    for (int i = 0; i < 200; ++i) open().reset();
    // Detached workers end on their own schedule: under load that can take
    // a while.
    auto after = thread_names();
    EXPECT_TRUE(testing::eventually([&] {
        after = thread_names();
        return std::includes(before.begin(), before.end(), after.begin(), after.end());
    })) << after.size() << " threads left, " << before.size() << " before";
}

// 10 lands in the first bucket and 11 in the second, so a bound is inclusive. 1000000 lands in
// bucket 10, and 1000001 and UINT64_MAX in the last. Adding UINT64_MAX to the earlier values would
// overflow, so the sum stops at UINT64_MAX instead of wrapping.
TEST(HistogramTest, BucketsCountTheirOwnRangeAndTheSumSaturates) {
    Histogram histogram("h", "help");
    for (uint64_t v : std::initializer_list<uint64_t>{0, 10, 11, 50, 1000000, 1000001, UINT64_MAX}) histogram.record(v);
    const auto counts = histogram.counts();
    EXPECT_EQ(counts.count, 7u);
    EXPECT_EQ(counts.sum, UINT64_MAX);
    const std::array<uint64_t, 12> buckets = {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(counts.buckets, buckets);
}

}  // namespace
}  // namespace vyk
