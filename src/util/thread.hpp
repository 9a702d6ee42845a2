// Starting the library's own threads.
//
// Every thread gets a name (at most 15 bytes; longer names are truncated, as
// the kernel allows no more) and the library's stack size: the decimal byte
// count in VYK_THREAD_STACK_SIZE (an optional leading "+" accepted), read once
// at the first thread start of the process and kept, else 2 MiB. A thread
// that cannot be started is an EngineError for the caller, never an abort.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

// A started thread that has not been joined or detached yet. Destroying one
// that is still joinable detaches it.
class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();

    bool joinable() const { return handle_.has_value(); }
    bool is_current() const;
    void join();
    void detach();
    // Forgets the thread without joining or detaching it: for the child of
    // a fork, where the thread does not exist.
    void abandon() { handle_.reset(); }

private:
    friend Result<Thread> spawn_thread(std::string_view name, std::function<void()> body);
    explicit Thread(pthread_t handle) : handle_(handle) {}
    std::optional<pthread_t> handle_;
};

// Starts `body` on a new thread named `name` (empty: unnamed). Fails with
// `Io` carrying "failed to spawn thread" and the system's error.
Result<Thread> spawn_thread(std::string_view name, std::function<void()> body);

// The stack size given to every thread of the library.
size_t thread_stack_size();

// Parses the stack-size setting; nullopt when it is not a valid number.
std::optional<size_t> parse_stack_size(std::string_view text);

}  // namespace vyk
