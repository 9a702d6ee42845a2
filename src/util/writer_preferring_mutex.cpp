/*
 * Wraps a glibc pthread rwlock behind the lock and unlock member names that the std lock types
 * call, turning lock failures into exceptions.
 */
#include "util/writer_preferring_mutex.hpp"

#include <cerrno>
#include <system_error>

namespace vyk {

namespace {

// Lock calls fail only on misuse (a deadlock glibc detects, too many
// readers); they throw like std::shared_mutex does then.
void check(int error, const char* what) {
    if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

WriterPreferringMutex::WriterPreferringMutex() {
    pthread_rwlockattr_t attributes;
    check(pthread_rwlockattr_init(&attributes), "pthread_rwlockattr_init");
    // The kind that holds back new readers while a writer waits.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int error = pthread_rwlock_init(&rwlock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    // Checked only after the attributes are destroyed, so a failed init does not leave them
    // behind.
    check(error, "pthread_rwlock_init");
}

WriterPreferringMutex::~WriterPreferringMutex() { pthread_rwlock_destroy(&rwlock_); }

void WriterPreferringMutex::lock() { check(pthread_rwlock_wrlock(&rwlock_), "pthread_rwlock_wrlock"); }

// Busy and every other error alike give false; the try forms never throw.
bool WriterPreferringMutex::try_lock() { return pthread_rwlock_trywrlock(&rwlock_) == 0; }

// The same call releases an exclusive or a shared hold.
void WriterPreferringMutex::unlock() { pthread_rwlock_unlock(&rwlock_); }

void WriterPreferringMutex::lock_shared() { check(pthread_rwlock_rdlock(&rwlock_), "pthread_rwlock_rdlock"); }

bool WriterPreferringMutex::try_lock_shared() { return pthread_rwlock_tryrdlock(&rwlock_) == 0; }

void WriterPreferringMutex::unlock_shared() { pthread_rwlock_unlock(&rwlock_); }

}  // namespace vyk
