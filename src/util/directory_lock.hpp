// DirectoryLock: an exclusive advisory lock (flock) on a directory, held
// while the object lives.
//
// A flock belongs to the open file description, which a fork shares with
// the child. A child that kept its copy of the descriptor would keep the
// lock after the parent let it go: neither the parent's next take nor the
// child's own would succeed while the child lived. So a fork handler
// (pthread_atfork) closes, in the child, the descriptor of every lock held
// at the fork. Closing one copy leaves the lock with the description's
// other descriptors: the parent keeps it until it lets go.
//
// Locks are taken and let go under the registry's mutex, which the fork
// handler holds across the fork: a child inherits no locked descriptor that
// the registry does not know of.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"

namespace vyk {

class DirectoryLock {
public:
    // Opens `directory` and takes its lock without waiting. Answers null
    // when another open of the directory holds it (in this process or
    // another); `Io` when the directory cannot be opened or locked.
    static Result<std::unique_ptr<DirectoryLock>> take(const std::string& directory);

    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    explicit DirectoryLock(int fd) : fd_(fd) {}

    friend void close_inherited_directory_locks();

    int fd_;  // -1 once closed in a forked child
};

}  // namespace vyk
