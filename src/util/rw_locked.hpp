// RwLocked<T>: a value behind its own reader-writer lock.
//
// `read` runs a callback with a const reference under the shared lock,
// `write` with a mutable reference under the exclusive lock; each answers
// what its callback answers. The lock is a std::shared_mutex unless another
// SharedMutex is named (StripedSharedMutex for values read on hot paths).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vyk {

template <class T, class Mutex = std::shared_mutex>
class RwLocked {
public:
    RwLocked() = default;
    explicit RwLocked(T value) : value_(std::move(value)) {}
    RwLocked(const RwLocked&) = delete;
    RwLocked& operator=(const RwLocked&) = delete;

    template <class Fn>
    decltype(auto) read(Fn&& fn) const {
        std::shared_lock lock(mutex_);
        return fn(value_);
    }

    template <class Fn>
    decltype(auto) write(Fn&& fn) {
        std::unique_lock lock(mutex_);
        return fn(value_);
    }

private:
    mutable Mutex mutex_;
    T value_{};
};

}  // namespace vyk
