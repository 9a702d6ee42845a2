#include "util/library_threads.hpp"

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace vyk {

namespace {

struct Registry {
    std::mutex mutex;
    size_t holds = 0;                 // guarded by mutex
    std::vector<std::function<void()>> stoppers;  // guarded by mutex
};

// Never destroyed: holds may be released during the process's exit.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

LibraryThreadsHold::LibraryThreadsHold() {
    std::lock_guard lock(registry().mutex);
    ++registry().holds;
}

LibraryThreadsHold::~LibraryThreadsHold() {
    Registry& threads = registry();
    std::lock_guard lock(threads.mutex);
    if (--threads.holds > 0) return;
    for (const auto& stop : threads.stoppers) stop();
}

void on_last_hold_released(std::function<void()> stop) {
    std::lock_guard lock(registry().mutex);
    registry().stoppers.push_back(std::move(stop));
}

}  // namespace vyk
