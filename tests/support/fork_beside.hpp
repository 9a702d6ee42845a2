// Forks while another thread keeps using a process-wide object, for tests
// that a child finds the object's lock free: a child that waits on a lock
// which the other thread held at the fork waits for ever, as it has no copy
// of that thread to release it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "util/sanitizers.hpp"

namespace vyk::testing {

// Why the tests of this header cannot run in this build, or null. The
// sanitizer's allocator holds none of its locks across a fork, so there a
// child can hang in it whatever the library does.
inline const char* fork_beside_unsupported() {
    if (VYK_ADDRESS_SANITIZER) return "the sanitizer's allocator does not hold its locks across a fork";
    return nullptr;
}

// Forks `forks` times while `churn` runs over and over on a thread of its
// own; each child runs `in_child` and exits with its answer (0 for
// success). Answers "" when every child exited with 0 in time, else what
// the first other child did; one that has not exited within `deadline` is
// killed. Each fork comes after `churn` has run once more, so that forks
// meet it at varied points.
inline std::string child_failure_beside(const std::function<void()>& churn, int (*in_child)(), int forks,
                                        std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::atomic<bool> stop{false};
    std::atomic<unsigned> rounds{0};
    std::thread churner([&] {
        while (!stop.load()) {
            churn();
            rounds.fetch_add(1);
        }
    });
    std::string failure;
    for (int i = 0; i < forks && failure.empty(); ++i) {
        for (const unsigned seen = rounds.load(); rounds.load() == seen;) std::this_thread::yield();
        const pid_t child = ::fork();
        if (child == 0) ::_exit(in_child());
        if (child < 0) {
            failure = "fork failed";
            break;
        }
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + deadline;
        pid_t waited = 0;
        while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::string which = "child " + std::to_string(i + 1) + " of " + std::to_string(forks);
        if (waited == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            failure = which + " hung: killed after " + std::to_string(deadline.count()) + " s";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failure = which + " ended with status " + std::to_string(status);
        }
    }
    stop.store(true);
    churner.join();
    return failure;
}

}  // namespace vyk::testing
