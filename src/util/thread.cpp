#include "util/thread.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vyk {

namespace {

constexpr size_t kDefaultStackSize = 2 * 1024 * 1024;
constexpr size_t kMaxThreadName = 15;

void* run_body(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

std::optional<size_t> parse_stack_size(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

size_t thread_stack_size() {
    static const size_t size = [] {
        const char* setting = std::getenv("VYK_THREAD_STACK_SIZE");
        if (setting == nullptr) return kDefaultStackSize;
        return parse_stack_size(setting).value_or(kDefaultStackSize);
    }();
    return size;
}

Result<Thread> spawn_thread(std::string_view name, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The system refuses sizes below its minimum; the minimum is used then.
    if (pthread_attr_setstacksize(&attr, thread_stack_size()) != 0)
        pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
    auto* arg = new std::function<void()>(std::move(body));
    pthread_t handle;
    const int rc = pthread_create(&handle, &attr, run_body, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        return fail(err::Io{source::IoError::custom(std::string("failed to spawn thread: ") +
                                                    std::strerror(rc))});
    }
    if (!name.empty()) {
        const std::string truncated(name.substr(0, kMaxThreadName));
        pthread_setname_np(handle, truncated.c_str());
    }
    return Thread(handle);
}

Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        detach();
        handle_ = std::exchange(other.handle_, std::nullopt);
    }
    return *this;
}

Thread::~Thread() { detach(); }

bool Thread::is_current() const {
    return handle_.has_value() && pthread_equal(*handle_, pthread_self()) != 0;
}

void Thread::join() {
    if (!handle_) return;
    pthread_join(*handle_, nullptr);
    handle_.reset();
}

void Thread::detach() {
    if (!handle_) return;
    pthread_detach(*handle_);
    handle_.reset();
}

}  // namespace vyk
