#include "util/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vyk {
namespace {

TEST(ThreadPoolTest, RunsEveryIndexExactlyOnce) {
    auto pool = ThreadPool::create(4, "vyk-test-");
    ASSERT_TRUE(pool);
    EXPECT_EQ((*pool)->thread_count(), 4u);
    for (size_t n : {0, 1, 3, 1000}) {
        std::vector<std::atomic<int>> hits(n);
        (*pool)->parallel_for(n, [&](size_t i) { hits[i].fetch_add(1); });
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << n << " " << i;
    }
}

TEST(ThreadPoolTest, RunsOnItsWorkersAndNestsWithoutDeadlock) {
    auto pool = *ThreadPool::create(2, "vyk-test-");
    std::atomic<int> on_workers{0}, inner{0};
    pool->parallel_for(8, [&](size_t) {
        if (pool->on_worker_thread()) on_workers.fetch_add(1);
        pool->parallel_for(8, [&](size_t) { inner.fetch_add(1); });
    });
    EXPECT_EQ(on_workers.load(), 8);
    EXPECT_EQ(inner.load(), 64);
    EXPECT_FALSE(pool->on_worker_thread());
}

TEST(ThreadPoolTest, SharesItselfAmongCallers) {
    auto pool = *ThreadPool::create(3, "vyk-test-");
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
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
                                        if (i % 10 == 0) throw std::runtime_error("boom");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPoolTest, DefaultPoolIsMadeOnceAndRunsWork) {
    auto first = default_pool();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *default_pool());
    EXPECT_GE((*first)->thread_count(), 1u);
    std::atomic<int> total{0};
    (*first)->parallel_for(100, [&](size_t) { total.fetch_add(1); });
    EXPECT_EQ(total.load(), 100);
}

}  // namespace
}  // namespace vyk
