// A bounded multi-producer, multi-consumer broadcast channel.
//
// `BroadcastSender<T>(capacity)` opens a channel. Senders may be copied;
// `subscribe` on any of them answers a new receiver, which sees, in order,
// every message sent after it subscribed: the channel puts the sends of all
// senders into one order, the order in which they entered it.
//
// The sender never waits for a receiver. A message sent while no receiver
// is subscribed is dropped. The channel keeps the last `capacity` messages;
// a receiver that falls further behind loses the oldest ones it has not
// read, and its next `recv` answers `BroadcastLagged` with how many it lost
// before going on with the oldest message still kept. Once the last sender
// is gone, `recv` drains what is left and then answers `BroadcastClosed`.
//
// A message is kept once, shared by its readers, and released when every
// receiver subscribed at its send has read or passed it, or when a newer
// message takes its slot.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

namespace vyk {

struct BroadcastLagged {
    uint64_t missed = 0;
    friend bool operator==(const BroadcastLagged&, const BroadcastLagged&) = default;
};
struct BroadcastClosed {
    friend bool operator==(const BroadcastClosed&, const BroadcastClosed&) = default;
};

// What one `recv` answers.
template <class T>
using BroadcastItem = std::variant<T, BroadcastLagged, BroadcastClosed>;

namespace detail {

template <class T>
struct BroadcastState {
    struct Slot {
        std::shared_ptr<const T> message;
        size_t unread = 0;  // receivers yet to read or pass it
    };

    explicit BroadcastState(size_t capacity) : slots(std::max<size_t>(capacity, 1)) {}

    // The slot of the message at `position` in the channel's order.
    Slot& slot(uint64_t position) { return slots[position % slots.size()]; }
    uint64_t oldest_kept() const { return next_position - std::min<uint64_t>(next_position, slots.size()); }

    // One receiver is done with the message at `position`.
    void release(uint64_t position) {
        Slot& s = slot(position);
        if (--s.unread == 0) s.message.reset();
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::vector<Slot> slots;
    uint64_t next_position = 0;  // the position the next message sent takes
    size_t senders = 0;
    size_t receivers = 0;
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
public:
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), position_(other.position_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;

    ~BroadcastReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        for (uint64_t p = std::max(position_, state_->oldest_kept()); p < state_->next_position; ++p)
            state_->release(p);
        --state_->receivers;
    }

    // Blocks until a message, a lag or the close is there to answer.
    BroadcastItem<T> recv() {
        std::shared_ptr<const T> message;
        {
            std::unique_lock lock(state_->mutex);
            state_->ready.wait(lock, [&] { return position_ < state_->next_position || state_->senders == 0; });
            if (position_ == state_->next_position) return BroadcastClosed{};
            const uint64_t oldest = state_->oldest_kept();
            if (position_ < oldest) {
                const uint64_t missed = oldest - position_;
                position_ = oldest;
                return BroadcastLagged{missed};
            }
            message = state_->slot(position_).message;
            state_->release(position_++);
        }
        // Copied outside the lock, so that a large message holds up no sender.
        return T(*message);
    }

private:
    template <class>
    friend class BroadcastSender;

    // Called under the state's mutex.
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
        : state_(std::move(state)), position_(state_->next_position) {
        ++state_->receivers;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    uint64_t position_;  // of the next message this receiver reads
};

template <class T>
class BroadcastSender {
public:
    // The first sender of a new channel that keeps at most `capacity`
    // messages (at least 1).
    explicit BroadcastSender(size_t capacity)
        : BroadcastSender(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
    BroadcastSender(const BroadcastSender& other) : BroadcastSender(other.state_) {}
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(const BroadcastSender&) = delete;
    BroadcastSender& operator=(BroadcastSender&&) = delete;

    ~BroadcastSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->ready.notify_all();
    }

    // Answers the number of receivers the message was queued for; 0 means it
    // was dropped.
    size_t send(T message) const {
        auto shared = std::make_shared<const T>(std::move(message));
        size_t receivers = 0;
        {
            std::lock_guard lock(state_->mutex);
            receivers = state_->receivers;
            if (receivers == 0) return 0;
            auto& slot = state_->slot(state_->next_position++);
            // An evicted message is destroyed after the lock is released.
            std::swap(slot.message, shared);
            slot.unread = receivers;
        }
        state_->ready.notify_all();
        return receivers;
    }

    BroadcastReceiver<T> subscribe() const {
        std::lock_guard lock(state_->mutex);
        return BroadcastReceiver<T>(state_);
    }

private:
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace vyk
