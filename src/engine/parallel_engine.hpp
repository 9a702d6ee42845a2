// ParallelEngine: the data-parallel pool that each database owns, with the
// configuration it was built from (batch apply reads `parallel_min_rows`
// from this copy).
//
// Its size is max(1, ceil(r * min(cpu_count(), 16))) threads, with the
// configured ratio r clamped to [0.01, 1.0]; the threads are named
// "vyk-parallel-{i}" from 0. Every other parallel iteration of the engine
// runs on the process-wide `default_pool()`.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/engine_config.hpp"
#include "common/error.hpp"
#include "util/thread_pool.hpp"

namespace vyk {

struct ParallelEngine {
    EngineConfig config;
    std::shared_ptr<ThreadPool> pool;
};

// The pool size for a ratio on a machine with `cpus` CPUs.
size_t parallel_thread_count(double ratio, size_t cpus);

// Starts the pool. A thread that cannot be started fails with
// `NotImplemented` "Failed to create thread pool: {the system's error}".
Result<std::shared_ptr<ParallelEngine>> new_parallel_engine(const EngineConfig& config);

}  // namespace vyk
