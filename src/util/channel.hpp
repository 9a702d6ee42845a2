// A multi-producer, single-consumer channel, unbounded or bounded.
//
// `make_channel<T>()` answers a sender and a receiver over one shared queue;
// `make_bounded_channel<T>(n)` one whose senders wait while n messages are
// queued.
// Senders may be copied; the channel disconnects when the last sender is
// destroyed. `recv` blocks until a message is queued and answers nullopt only
// once the channel is disconnected and its queue drained, so a consumer
// always sees every message sent before the disconnection. A send after the
// receiver is gone fails and the message is dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vyk {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::condition_variable space;  // bounded channels: a message was taken
    size_t capacity = 0;            // 0: unbounded
    size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->ready.notify_all();
    }

    // False when the receiver is gone (also while waiting for room in a
    // bounded channel); the message is dropped then.
    bool send(T message) const {
        {
            std::unique_lock lock(state_->mutex);
            if (state_->capacity > 0)
                state_->space.wait(lock, [&] {
                    return !state_->receiver_alive || state_->queue.size() < state_->capacity;
                });
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(message));
        }
        state_->ready.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
        state_->space.notify_all();
    }

    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        lock.unlock();
        state_->space.notify_one();
        return message;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vyk
