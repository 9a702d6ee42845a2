// StopSignal: a one-way flag that a thread waits on while it sleeps, so that
// a stop request ends the sleep at once instead of at its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vyk {

class StopSignal {
public:
    void request() {
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        changed_.notify_all();
    }

    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

    // Sleeps up to `timeout`; answers whether a stop was requested.
    bool wait_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requested_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

}  // namespace vyk
