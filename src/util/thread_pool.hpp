// ThreadPool: a fixed set of named worker threads that share the indices of
// parallel iterations.
//
// `parallel_for(n, body)` runs body(0) .. body(n-1), each index exactly once,
// and returns when all have finished. The calling thread and the workers
// claim indices from a shared counter, so fast runners take more of them.
// The caller runs every index that no worker has claimed and then waits only
// for indices already being run elsewhere: the iteration ends with the
// caller alone when every worker is busy or blocked, and nested calls from
// the pool's own workers cannot deadlock. What remains for `body` is the
// usual rule of a lock held across a wait: it never waits for a lock, gate
// or write order that its caller may hold while it waits in the call, as the
// caller may be waiting for that very index. An exception thrown by
// `body` is rethrown to the caller after the iteration ends (the remaining
// indices still run). It never returns or throws while an index is still
// running.
//
// Destroying the pool lets the workers finish the task they are running,
// then ends and joins them (a worker that destroys its own pool is detached
// instead, as it cannot join itself).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "util/thread.hpp"

namespace vyk {

class ThreadPool {
public:
    // Starts `threads` workers (at least 1) named "{prefix}{i}" with i from 0.
    // Fails with the error of the first thread that cannot be started; the
    // workers already started are stopped and joined.
    static Result<std::unique_ptr<ThreadPool>> create(size_t threads, std::string prefix);

    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t thread_count() const { return workers_.size(); }

    void parallel_for(size_t n, const std::function<void(size_t)>& body);

    // True on one of this pool's workers.
    bool on_worker_thread() const;

private:
    struct Iteration;

    ThreadPool() = default;
    void worker_loop();
    void stop_and_join();

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::shared_ptr<Iteration>> queue_;
    bool stopping_ = false;
    std::vector<Thread> workers_;
};

// A process-wide pool made on first use by `make`, stopped when the last
// database is dropped and made again on the next use (library_threads.hpp).
// A caller keeps the pool it got alive while it runs work on it. Never
// destroyed once made, as a database may be dropped during the process's
// exit. In the child of a fork, the pool, whose workers the child lacks, is
// put aside unused and the next use makes a new one.
class SharedPool {
public:
    using Maker = std::function<Result<std::unique_ptr<ThreadPool>>()>;
    explicit SharedPool(Maker make) : make_(std::move(make)) {}

    Result<std::shared_ptr<ThreadPool>> get();

private:
    void stop();
    void forget_in_child();

    Maker make_;
    std::once_flag registered_;
    std::mutex mutex_;
    std::shared_ptr<ThreadPool> pool_;  // guarded by mutex_
    // Pools made before a fork, in a child: never used or destroyed, as
    // destroying one would wait for workers that do not exist here.
    std::vector<std::shared_ptr<ThreadPool>> left_behind_;  // guarded by mutex_
};

// The process-wide pool for parallel work outside a database's own pool,
// made on first use with VYK_NUM_THREADS threads when that holds a positive
// number, else one per CPU; a SharedPool. Threads are named
// "vyk-global-{i}".
Result<std::shared_ptr<ThreadPool>> default_pool();

// Runs body(0) .. body(n-1) on the default pool when there are two or more
// and the pool exists, else in turn on the caller.
void for_each_index(size_t n, const std::function<void(size_t)>& body);

}  // namespace vyk
