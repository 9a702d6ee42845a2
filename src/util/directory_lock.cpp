#include "util/directory_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "util/file.hpp"

namespace vyk {

// DirectoryLock's friend, which the fork handler calls.
void close_inherited_directory_locks();

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<DirectoryLock*> held;  // guarded by mutex
};

void lock_for_fork();
void unlock_in_parent();
void unlock_in_child();

// Never destroyed: a lock may be let go during the process's exit.
Registry& registry() {
    static Registry* const instance = [] {
        auto* made = new Registry;
        // Refused only for want of memory; a child then keeps its parent's
        // locks, as without the handler.
        (void)pthread_atfork(lock_for_fork, unlock_in_parent, unlock_in_child);
        return made;
    }();
    return *instance;
}

// Made while the library loads (library_threads.hpp).
[[maybe_unused]] const Registry& directory_locks_made_at_load = registry();

void lock_for_fork() { registry().mutex.lock(); }

void unlock_in_parent() { registry().mutex.unlock(); }

void unlock_in_child() {
    close_inherited_directory_locks();
    registry().mutex.unlock();
}

}  // namespace

// In the child, with the registry's mutex held since before the fork: only
// async-signal-safe calls, and no allocation.
void close_inherited_directory_locks() {
    Registry& locks = registry();
    for (DirectoryLock* lock : locks.held) {
        ::close(lock->fd_);
        lock->fd_ = -1;
    }
    locks.held.clear();
}

Result<std::unique_ptr<DirectoryLock>> DirectoryLock::take(const std::string& directory) {
    Registry& locks = registry();
    std::lock_guard hold(locks.mutex);
    locks.held.reserve(locks.held.size() + 1);
    VYK_ASSIGN(File file, File::open(directory, O_RDONLY | O_DIRECTORY));
    while (::flock(file.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unique_ptr<DirectoryLock>();
        if (errno != EINTR) return fail(EngineError::io_last());
    }
    std::unique_ptr<DirectoryLock> lock(new DirectoryLock(file.release()));
    locks.held.push_back(lock.get());
    return lock;
}

DirectoryLock::~DirectoryLock() {
    Registry& locks = registry();
    std::lock_guard hold(locks.mutex);
    std::erase(locks.held, this);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vyk
