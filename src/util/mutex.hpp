// Mutexes that clang's thread-safety analysis can follow: Mutex and
// SharedMutex are std::mutex and std::shared_mutex marked as capabilities,
// taken through the scoped locks below, so that a member declared
// VYK_GUARDED_BY(its mutex) (util/thread_annotations.hpp) is checked at
// compile time to be touched only under that mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "util/thread_annotations.hpp"

namespace vyk {

class VYK_CAPABILITY("mutex") Mutex {
private:
    friend class MutexLock;
    std::mutex mutex_;
};

class VYK_CAPABILITY("shared mutex") SharedMutex {
private:
    friend class ReaderLock;
    friend class WriterLock;
    std::shared_mutex mutex_;
};

// Holds a Mutex for its lifetime. A wait on a condition variable releases
// the mutex while it sleeps and holds it again when it returns, so to the
// analysis the mutex stays held throughout.
class VYK_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) VYK_ACQUIRE_CAPABILITY(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() VYK_RELEASE_CAPABILITY() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void wait(std::condition_variable& signal) { signal.wait(lock_); }
    // Answers std::cv_status::timeout once `deadline` has passed.
    std::cv_status wait_until(std::condition_variable& signal, std::chrono::steady_clock::time_point deadline) {
        return signal.wait_until(lock_, deadline);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Holds a SharedMutex shared (ReaderLock) or exclusive (WriterLock) for its
// lifetime.
class VYK_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) VYK_ACQUIRE_SHARED_CAPABILITY(mutex) : lock_(mutex.mutex_) {}
    ~ReaderLock() VYK_RELEASE_CAPABILITY() = default;
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    std::shared_lock<std::shared_mutex> lock_;
};

class VYK_SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) VYK_ACQUIRE_CAPABILITY(mutex) : lock_(mutex.mutex_) {}
    ~WriterLock() VYK_RELEASE_CAPABILITY() = default;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace vyk
