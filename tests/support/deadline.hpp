// Running test code that could hang (a lock that never wakes its waiter)
// under a deadline, so that the fault shows as a failure, not a stuck run.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace vyk::testing {

// Generous: the contention tests take most of a minute under
// ThreadSanitizer on a loaded two-core machine, and a hang waits for ever,
// so a late deadline costs nothing while a test passes. It ends well within
// CTest's timeout for a test, so that the message names what hung.
inline constexpr std::chrono::seconds kHangDeadline{300};

// Runs `body` on a thread of its own and waits for it at most `limit`. A
// body still running then cannot be unwound (its threads wait on locks that
// would go out of scope), so the test program ends at once with a message
// naming `what`.
inline void finish_within(const char* what, const std::function<void()>& body,
                          std::chrono::seconds limit = kHangDeadline) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not finish within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

}  // namespace vyk::testing
