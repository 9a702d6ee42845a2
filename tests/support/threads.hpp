// The threads of this process, for tests that check that the threads a
// database starts end with it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace vyk::testing {

// The ids of this process's threads at one moment. An id is not reused
// while its thread runs, so a thread whose id is not among them started
// later.
inline std::set<long> thread_ids() {
    std::set<long> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(task.path().filename().string()));
    return ids;
}

// The threads running now that were not running when `earlier` was taken.
// A thread of `earlier` that has ended since (a detached worker of a
// database dropped before) does not count.
inline size_t threads_started_since(const std::set<long>& earlier) {
    const std::set<long> now = thread_ids();
    return static_cast<size_t>(
        std::count_if(now.begin(), now.end(), [&](long id) { return !earlier.contains(id); }));
}

}  // namespace vyk::testing
