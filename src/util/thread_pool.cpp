#include "util/thread_pool.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "util/cpu_count.hpp"
#include "util/library_threads.hpp"

namespace vyk {

namespace {
thread_local const ThreadPool* current_pool = nullptr;
}

// One parallel_for call. Runners claim indices until none are left; `done`
// counts finished indices and the caller waits for it to reach `n`. A
// runner still queued when the call returns finds no index left and never
// touches `body`; the queue's reference keeps the rest alive until then.
struct ThreadPool::Iteration {
    const std::function<void(size_t)>* body;
    size_t n;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
    std::exception_ptr error;

    void run_indices() {
        size_t ran = 0;
        std::exception_ptr first_error;
        for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
            try {
                (*body)(i);
            } catch (...) {
                if (!first_error) first_error = std::current_exception();
            }
            ++ran;
        }
        if (ran == 0) return;
        std::lock_guard lock(mutex);
        if (first_error && !error) error = first_error;
        done += ran;
        if (done == n) finished.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done == n; });
        if (error) std::rethrow_exception(error);
    }
};

Result<std::unique_ptr<ThreadPool>> ThreadPool::create(size_t threads, std::string prefix) {
    std::unique_ptr<ThreadPool> pool(new ThreadPool());
    const size_t count = threads == 0 ? 1 : threads;
    pool->workers_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto worker = spawn_thread(prefix + std::to_string(i), [p = pool.get()] { p->worker_loop(); });
        if (!worker) {
            pool->stop_and_join();
            return fail(std::move(worker).error());
        }
        pool->workers_.push_back(*std::move(worker));
    }
    return pool;
}

ThreadPool::~ThreadPool() { stop_and_join(); }

void ThreadPool::stop_and_join() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (Thread& worker : workers_) {
        if (worker.is_current())
            worker.detach();
        else
            worker.join();
    }
}

bool ThreadPool::on_worker_thread() const { return current_pool == this; }

void ThreadPool::worker_loop() {
    current_pool = this;
    while (true) {
        std::shared_ptr<Iteration> iteration;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            iteration = std::move(queue_.front());
            queue_.pop_front();
        }
        iteration->run_indices();
    }
}

void ThreadPool::parallel_for(size_t n, const std::function<void(size_t)>& body) {
    if (n == 0) return;
    auto iteration = std::make_shared<Iteration>();
    iteration->body = &body;
    iteration->n = n;
    // The caller is one runner; the workers are offered the rest.
    const size_t helpers = std::min(n - 1, workers_.size());
    size_t queued = 0;
    try {
        std::lock_guard lock(mutex_);
        for (; queued < helpers; ++queued) queue_.push_back(iteration);
    } catch (...) {
        // Fewer helpers: the caller runs every index that none claims.
    }
    // A queued runner needs one worker: when they are fewer than the
    // workers, waking them all would only send the rest back to sleep, at
    // the cost of a wake-up each.
    if (queued < workers_.size()) {
        for (size_t i = 0; i < queued; ++i) work_ready_.notify_one();
    } else {
        work_ready_.notify_all();
    }
    // Never only a wait: the workers may all be blocked, on this caller's
    // locks among others, and the iteration then ends on this thread alone.
    // What is left to wait for is the indices other runners took.
    iteration->run_indices();
    iteration->wait();
}

namespace {

size_t default_pool_threads() {
    size_t threads = cpu_count();
    if (const char* setting = std::getenv("VYK_NUM_THREADS")) {
        const std::string_view text(setting);
        size_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc{} && end == text.data() + text.size() && value > 0) threads = value;
    }
    return threads;
}

}  // namespace

Result<std::shared_ptr<ThreadPool>> SharedPool::get() {
    // Before the lock: a stop runs under the registry's lock and takes ours.
    std::call_once(registered_, [this] {
        register_library_threads({.stop = [this] { stop(); },
                                  .lock_for_fork = [this] { mutex_.lock(); },
                                  .unlock_in_parent = [this] { mutex_.unlock(); },
                                  .forget_in_child = [this] { forget_in_child(); }});
    });
    std::lock_guard lock(mutex_);
    if (!pool_) {
        // Room to put the pool aside in a forked child, which then need not
        // allocate.
        left_behind_.reserve(left_behind_.size() + 1);
        VYK_ASSIGN(std::unique_ptr<ThreadPool> made, make_());
        pool_ = std::move(made);
    }
    return pool_;
}

void SharedPool::stop() {
    std::shared_ptr<ThreadPool> stopped;  // joined as it goes, outside the lock
    std::lock_guard lock(mutex_);
    stopped.swap(pool_);
}

// Runs with mutex_ held since before the fork, by this thread's parent; get
// kept room in left_behind_ for pool_.
void SharedPool::forget_in_child() {
    if (pool_) left_behind_.push_back(std::move(pool_));
    mutex_.unlock();
}

Result<std::shared_ptr<ThreadPool>> default_pool() {
    static SharedPool* const pool =
        new SharedPool([] { return ThreadPool::create(default_pool_threads(), "vyk-global-"); });
    return pool->get();
}

void for_each_index(size_t n, const std::function<void(size_t)>& body) {
    auto pool = default_pool();
    if (pool && n > 1) {
        (*pool)->parallel_for(n, body);
        return;
    }
    for (size_t i = 0; i < n; ++i) body(i);
}

}  // namespace vyk
