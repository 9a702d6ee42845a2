/*
 * Checks parallel_thread_count against a table of ratio and CPU cases; the expected counts include
 * 16 threads for 64 CPUs and one thread for tiny, negative and NaN ratios.
 */
#include "engine/parallel_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vyk {
namespace {

TEST(ParallelThreadCountTest, FollowsRatioAndCpus) {
    struct Case {
        double ratio;
        size_t cpus;
        size_t threads;
    };
    const Case cases[] = {{1.0, 8, 8},   {1.0, 64, 16},  {1.0, 1, 1},    {0.5, 3, 2},
                          {0.01, 16, 1}, {0.001, 64, 1}, {-5.0, 8, 1},   {7.0, 4, 4},
                          {0.5, 16, 8},  {1.0, 2, 2},    {std::nan(""), 8, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(parallel_thread_count(c.ratio, c.cpus), c.threads) << c.ratio << " " << c.cpus;
}

}  // namespace
}  // namespace vyk
