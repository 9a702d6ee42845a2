#include "util/thread.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

namespace vyk {

namespace {

constexpr size_t kDefaultStackSize = 2 * 1024 * 1024;
constexpr size_t kMaxThreadName = 15;

// What a new thread receives: its name, its body, and the promise through
// which it tells the starter that its name is set.
struct Start {
    std::string name;
    std::function<void()> body;
    std::promise<void> named;
};

void* run_thread(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
    start->named.set_value();
    std::function<void()> body = std::move(start->body);
    start.reset();
    body();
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
    auto start = std::make_unique<Start>(
        Start{std::string(name.substr(0, kMaxThreadName)), std::move(body), {}});
    std::future<void> named = start->named.get_future();
    pthread_t handle;
    const int rc = pthread_create(&handle, &attr, run_thread, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return fail(err::Io{source::IoError::custom(std::string("failed to spawn thread: ") +
                                                    std::strerror(rc))});
    start.release();  // the thread owns it now
    // Returning only once the name is set means a started thread is always
    // seen under its name.
    named.wait();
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
