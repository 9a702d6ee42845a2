// Waiting in tests for work that another thread finishes later.
#pragma once

#include <chrono>
#include <thread>

namespace vyk::testing {

// Waits for work of the detached background worker; fails after a generous
// deadline so that a lost update cannot hang the test.
template <class Done>
bool eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vyk::testing
