/*
 * Sizes and starts the database's own thread pool from its configuration.
 */
#include "engine/parallel_engine.hpp"

#include <algorithm>
#include <cmath>

#include "util/cpu_count.hpp"

namespace vyk {

namespace {
constexpr size_t kMaxCountedCpus = 16;
}

size_t parallel_thread_count(double ratio, size_t cpus) {
    const double clamped = std::min(std::max(ratio, 0.01), 1.0);
    // At most 16 CPUs count: a ratio of 0.5 gives 6 threads on 12 CPUs and 8 on 32.
    const double threads = std::ceil(clamped * static_cast<double>(std::min(cpus, kMaxCountedCpus)));
    // NaN (a NaN ratio survives the clamp) counts as 0.
    const size_t whole = std::isnan(threads) ? 0 : static_cast<size_t>(threads);
    // A CPU count of 0 or a NaN result still gives one thread.
    return std::max<size_t>(whole, 1);
}

Result<std::shared_ptr<ParallelEngine>> new_parallel_engine(const EngineConfig& config) {
    const size_t threads = parallel_thread_count(config.parallel_ratio, cpu_count());
    auto pool = ThreadPool::create(threads, "vyk-parallel-");
    if (!pool)
        return fail(err::NotImplemented{"Failed to create thread pool: " + pool.error().display()});
    // The engine holds its own copy of the config beside the pool.
    return std::make_shared<ParallelEngine>(ParallelEngine{config, std::move(*pool)});
}

}  // namespace vyk
