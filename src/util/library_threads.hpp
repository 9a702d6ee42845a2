// The process-wide threads that the library starts on first use (the
// flush's drain pool, the default pool, the prefault thread) are tied to the
// open databases.
//
// Every database holds a LibraryThreadsHold while it lives. When the last
// hold is released, every registered set of such threads is stopped and
// joined; the next use starts it again. So a host that has closed all its
// databases runs no thread of ours. Threads started while no hold is taken
// (by code that runs without a database) live until the next last release.
//
// A fork copies only the thread that calls it: the child has none of these
// threads, though each set's state says they run. Around fork() (handlers
// installed with the registry, pthread_atfork) every set takes the locks
// over its state before the fork, so that no thread the child lacks holds
// one, and releases them after it; in the child each set first forgets its
// threads, without joining them, so that its next use starts them afresh
// and the child's own databases work. The child counts only its own holds:
// the copies of the databases open at the fork, which it must not use
// (include/vyk.h), hold nothing there, so its threads end with the last
// database it opened itself.
//
// A process-wide object whose lock a fork must hold, or which registers
// fork handlers, is made while the library loads, before any thread of
// ours runs. Made on first use, its making could be under way at a fork
// (its maker waiting, say, for the fork's own lock to register), and the
// child, whose copy of the maker never finishes, would wait for ever on the
// guard of its static.
#pragma once

#include <cstdint>
#include <functional>

namespace vyk {

class LibraryThreadsHold {
public:
    LibraryThreadsHold();
    ~LibraryThreadsHold();
    LibraryThreadsHold(const LibraryThreadsHold&) = delete;
    LibraryThreadsHold& operator=(const LibraryThreadsHold&) = delete;

private:
    // The forks the process had gone through when the hold was taken: a
    // hold taken before the last fork is not counted in the child.
    uint64_t forks_;
};

// One set of process-wide threads, as the registry drives it. The functions
// run under the registry's lock, so they must not take a hold or register.
struct LibraryThreadSet {
    // Ends and joins the threads and lets the next use start them again;
    // runs whenever the last hold is released.
    std::function<void()> stop;
    // Takes the locks over the set's state, just before a fork.
    std::function<void()> lock_for_fork;
    // Releases them in the parent, after the fork.
    std::function<void()> unlock_in_parent;
    // In the child, after the fork: drops the threads, which do not exist
    // there, without joining them (what they used is left as it is), lets
    // the next use start them again, and releases the locks.
    std::function<void()> forget_in_child;
};

// Registers a set, once, before it first starts. Sets are locked for a fork
// in the order they registered, after the registry's own lock, and released
// in the reverse order.
void register_library_threads(LibraryThreadSet set);

}  // namespace vyk
