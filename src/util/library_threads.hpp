// The process-wide threads that the library starts on first use (the
// flush's drain pool, the prefault thread) are tied to the open databases.
//
// Every database holds a LibraryThreadsHold while it lives. When the last
// hold is released, every registered set of such threads is stopped and
// joined; the next use starts it again. So a host that has closed all its
// databases runs no thread of ours, and a process it forks then starts
// threads of its own instead of waiting on ones that do not exist there.
// Threads started while no hold is taken (by code that runs without a
// database) live until the next last release.
#pragma once

#include <functional>

namespace vyk {

class LibraryThreadsHold {
public:
    LibraryThreadsHold();
    ~LibraryThreadsHold();
    LibraryThreadsHold(const LibraryThreadsHold&) = delete;
    LibraryThreadsHold& operator=(const LibraryThreadsHold&) = delete;
};

// Registers `stop`, which ends and joins one set of process-wide threads
// and lets the next use start them again. Each set registers once, before
// it first starts; `stop` runs whenever the last hold is released, under
// the registry's lock, so it must not take a hold or register.
void on_last_hold_released(std::function<void()> stop);

}  // namespace vyk
