/*
 * Checks ThreadPool::parallel_for: each index runs exactly once, a call made from inside an
 * iteration finishes, a caller can finish its iteration alone while every worker is blocked,
 * several callers share one pool, and the first exception is rethrown only after every index has
 * run. The last test checks that default_pool returns the same pool each time.
 */
#include "util/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/deadline.hpp"

namespace vyk {
namespace {

TEST(ThreadPoolTest, RunsEveryIndexExactlyOnce) {
    auto pool = ThreadPool::create(4, "vyk-test-");
    ASSERT_TRUE(pool);
    EXPECT_EQ((*pool)->thread_count(), 4u);
    // n of 0 must return without calling the body at all.
    for (size_t n : {0, 1, 3, 1000}) {
        std::vector<std::atomic<int>> hits(n);
        (*pool)->parallel_for(n, [&](size_t i) { hits[i].fetch_add(1); });
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << n << " " << i;
    }
}

TEST(ThreadPoolTest, NestsWithoutDeadlock) {
    auto pool = *ThreadPool::create(2, "vyk-test-");
    std::atomic<int> inner{0};
    // Each of the 8 outer iterations runs 8 inner ones, 64 in all, with only 2 workers.
    pool->parallel_for(8, [&](size_t) { pool->parallel_for(8, [&](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 64);
    EXPECT_FALSE(pool->on_worker_thread());
}

// Every worker waits on a gate that the test opens only after the second
// caller's iteration has ended: that caller runs all of it on its own.
TEST(ThreadPoolTest, ACallerFinishesAloneWhileEveryWorkerIsBlocked) {
    constexpr size_t kWorkers = 2;
    auto pool = *ThreadPool::create(kWorkers, "vyk-test-");
    std::mutex mutex;
    std::condition_variable changed;
    size_t blocked_workers = 0;
    bool open = false;
    std::thread blocker([&] {
        // One index more than the workers: the blocker's own thread takes
        // at most one, as it blocks in it too.
        pool->parallel_for(kWorkers + 1, [&](size_t) {
            std::unique_lock lock(mutex);
            // Only workers are counted, so the wait below ends once both are stuck at the gate.
            if (pool->on_worker_thread()) ++blocked_workers;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return blocked_workers == kWorkers; });
    }
    std::vector<std::atomic<int>> hits(100);
    // With both workers held at the gate, only the calling thread can run these 100 indices, and
    // it must do so before the deadline.
    testing::finish_within("an iteration while every worker is blocked", [&] {
        pool->parallel_for(hits.size(), [&](size_t i) { hits[i].fetch_add(1); });
    });
    for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].load(), 1) << i;
    {
        // The gate opens only after the hits are checked, so the blocked workers cannot have
        // helped with them.
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    blocker.join();
}

TEST(ThreadPoolTest, SharesItselfAmongCallers) {
    auto pool = *ThreadPool::create(3, "vyk-test-");
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    // Four callers with 500 indices each should add up to 2000.
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] { pool->parallel_for(500, [&](size_t) { total.fetch_add(1); }); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(total.load(), 2000);
}

TEST(ThreadPoolTest, RethrowsTheFirstErrorAfterRunningEveryIndex) {
    auto pool = *ThreadPool::create(2, "vyk-test-");
    std::atomic<int> ran{0};
    EXPECT_THROW(pool->parallel_for(50,
                                    [&](size_t i) {
                                        ran.fetch_add(1);
                                        // Indices 0, 10, 20, 30 and 40 throw, yet only one
                                        // exception reaches the caller, and all 50 indices still
                                        // run.
                                        if (i % 10 == 0) throw std::runtime_error("boom");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPoolTest, DefaultPoolIsMadeOnceAndRunsWork) {
    auto first = default_pool();
    ASSERT_TRUE(first);
    // Repeated calls return the same pool pointer.
    EXPECT_EQ(*first, *default_pool());
    EXPECT_GE((*first)->thread_count(), 1u);
    std::atomic<int> total{0};
    (*first)->parallel_for(100, [&](size_t) { total.fetch_add(1); });
    EXPECT_EQ(total.load(), 100);
}

}  // namespace
}  // namespace vyk
