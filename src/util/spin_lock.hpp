// SpinLock: a one-byte lock for critical sections of a few instructions, such
// as copying a shared pointer, where a mutex would cost more than the work.
#pragma once

#include <atomic>
#include <thread>

namespace vyk {

class SpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_;
};

}  // namespace vyk
