#include "util/library_threads.hpp"

#include <pthread.h>

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace vyk {

namespace {

struct Registry {
    std::mutex mutex;
    size_t holds = 0;                   // guarded by mutex
    uint64_t forks = 0;                 // guarded by mutex; the forks this process descends from
    std::vector<LibraryThreadSet> sets;  // guarded by mutex
};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

// Never destroyed: holds may be released during the process's exit.
Registry& registry() {
    static Registry* const instance = [] {
        auto* made = new Registry;
        // Without the handlers a child would wait for ever on the threads
        // it did not inherit; the system refuses them only for want of
        // memory, and then forks stay as unsafe as they were.
        (void)pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        return made;
    }();
    return *instance;
}

// Made while the library loads (library_threads.hpp).
[[maybe_unused]] const Registry& library_threads_made_at_load = registry();

// The registry's lock is held from before the fork to after it, in both
// processes, so no set registers or stops meanwhile.
void before_fork() {
    Registry& threads = registry();
    threads.mutex.lock();
    for (const LibraryThreadSet& set : threads.sets) set.lock_for_fork();
}

void after_fork_in_parent() {
    Registry& threads = registry();
    for (auto set = threads.sets.rbegin(); set != threads.sets.rend(); ++set) set->unlock_in_parent();
    threads.mutex.unlock();
}

void after_fork_in_child() {
    Registry& threads = registry();
    for (auto set = threads.sets.rbegin(); set != threads.sets.rend(); ++set) set->forget_in_child();
    // The holds counted so far are the parent's.
    threads.holds = 0;
    ++threads.forks;
    threads.mutex.unlock();
}

}  // namespace

LibraryThreadsHold::LibraryThreadsHold() {
    Registry& threads = registry();
    std::lock_guard lock(threads.mutex);
    ++threads.holds;
    forks_ = threads.forks;
}

LibraryThreadsHold::~LibraryThreadsHold() {
    Registry& threads = registry();
    std::lock_guard lock(threads.mutex);
    if (forks_ != threads.forks) return;
    if (--threads.holds > 0) return;
    for (const LibraryThreadSet& set : threads.sets) set.stop();
}

void register_library_threads(LibraryThreadSet set) {
    std::lock_guard lock(registry().mutex);
    registry().sets.push_back(std::move(set));
}

}  // namespace vyk
