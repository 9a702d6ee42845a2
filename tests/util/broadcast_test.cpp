// The broadcast channel: who receives what, lagging, closing, the release of
// read messages, and many senders and receivers at once.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "util/broadcast.hpp"

namespace vyk {
namespace {

TEST(BroadcastTest, ReceiversSeeOnlyWhatIsSentAfterTheySubscribed) {
    BroadcastSender<int> sender(8);
    // send returns how many receivers it reached.
    EXPECT_EQ(sender.send(1), 0u) << "no receiver: dropped";
    auto early = sender.subscribe();
    EXPECT_EQ(sender.send(2), 1u);
    auto late = sender.subscribe();
    EXPECT_EQ(sender.send(3), 2u);

    // A receiver starts at the first message sent after it subscribed, so early gets 2 and 3 and
    // late gets only 3.
    EXPECT_EQ(early.recv(), BroadcastItem<int>(2));
    EXPECT_EQ(early.recv(), BroadcastItem<int>(3));
    EXPECT_EQ(late.recv(), BroadcastItem<int>(3));
}

TEST(BroadcastTest, ALaggingReceiverIsToldHowManyItLost) {
    BroadcastSender<int> sender(4);
    auto slow = sender.subscribe();
    auto fast = sender.subscribe();
    for (int i = 0; i < 3; ++i) sender.send(i);
    EXPECT_EQ(slow.recv(), BroadcastItem<int>(0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fast.recv(), BroadcastItem<int>(i));
    for (int i = 3; i < 9; ++i) sender.send(i);

    // Kept: 5, 6, 7, 8. The slow receiver had read 0 and lost 1 to 4.
    EXPECT_EQ(slow.recv(), BroadcastItem<int>(BroadcastLagged{4}));
    // After the lag notice, the receiver resumes at the oldest message still kept.
    for (int i = 5; i < 9; ++i) EXPECT_EQ(slow.recv(), BroadcastItem<int>(i));
    // The fast one lost 3 and 4 only.
    EXPECT_EQ(fast.recv(), BroadcastItem<int>(BroadcastLagged{2}));
    EXPECT_EQ(fast.recv(), BroadcastItem<int>(5));
}

TEST(BroadcastTest, ClosesWhenTheLastSenderGoes) {
    auto sender = std::make_unique<BroadcastSender<int>>(4);
    auto receiver = sender->subscribe();
    // A copy of the sender shares the same channel, so the channel closes only once both copies
    // are gone.
    auto copy = std::make_unique<BroadcastSender<int>>(*sender);
    sender->send(1);
    sender.reset();
    copy->send(2);
    EXPECT_EQ(receiver.recv(), BroadcastItem<int>(1));
    // The last sender goes on another thread while the receiver reads: the pending 2 still arrives
    // before Closed.
    std::thread closer([&] { copy.reset(); });
    EXPECT_EQ(receiver.recv(), BroadcastItem<int>(2));
    EXPECT_EQ(receiver.recv(), BroadcastItem<int>(BroadcastClosed{}));
    closer.join();
    // Once closed, every later recv answers Closed again.
    EXPECT_EQ(receiver.recv(), BroadcastItem<int>(BroadcastClosed{}));
}

TEST(BroadcastTest, AMessageIsReleasedOnceEveryReceiverIsDoneWithIt) {
    const auto tracked = std::make_shared<int>(7);
    BroadcastSender<std::shared_ptr<int>> sender(4);
    auto reader = sender.subscribe();
    auto dropper = std::make_unique<BroadcastReceiver<std::shared_ptr<int>>>(sender.subscribe());
    sender.send(tracked);
    // Two owners means the test's pointer plus one copy held by the channel, although there are
    // two receivers.
    EXPECT_EQ(tracked.use_count(), 2);
    {
        auto item = reader.recv();
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<int>>(item));
    }
    // Reading and dropping the item on one receiver does not release the channel's copy.
    EXPECT_EQ(tracked.use_count(), 2) << "the other receiver has not read it yet";
    dropper.reset();
    // Destroying a receiver that never read the message counts as being done with it, so the
    // channel drops its copy.
    EXPECT_EQ(tracked.use_count(), 1);
}

// Every receiver keeps up (the channel holds all messages), so each must see
// every message exactly once, each sender's in its order, and all receivers
// the same order.
TEST(BroadcastTest, ManySendersAndReceiversLoseAndReorderNothing) {
    constexpr int kSenders = 4;
    constexpr int kReceivers = 3;
    constexpr int kPerSender = 2000;
    using Message = std::pair<int, int>;  // sender, number
    // The capacity equals the total number of messages, so no receiver can fall far enough behind
    // to lag.
    BroadcastSender<Message> sender(kSenders * kPerSender);
    std::vector<BroadcastReceiver<Message>> receivers;
    for (int r = 0; r < kReceivers; ++r) receivers.push_back(sender.subscribe());

    std::vector<std::vector<Message>> received(kReceivers);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
        threads.emplace_back([&, r] {
            for (;;) {
                auto item = receivers[r].recv();
                if (std::holds_alternative<BroadcastClosed>(item)) return;
                ASSERT_TRUE(std::holds_alternative<Message>(item)) << "a receiver that keeps up never lags";
                received[r].push_back(std::get<Message>(item));
            }
        });
    }
    {
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            // Each sender thread owns a copy of the sender, so the channel stays open while any of
            // them runs.
            senders.emplace_back([copy = sender, s] {
                for (int i = 0; i < kPerSender; ++i) copy.send({s, i});
            });
        }
        for (auto& thread : senders) thread.join();
    }
    { auto last = std::move(sender); }
    for (auto& thread : threads) thread.join();

    for (int r = 0; r < kReceivers; ++r) {
        ASSERT_EQ(received[r].size(), static_cast<size_t>(kSenders * kPerSender));
        std::vector<int> next(kSenders, 0);
        // next[s] counts the messages seen from sender s, so this checks each sender's order.
        for (const auto& [s, i] : received[r]) EXPECT_EQ(i, next[s]++);
        // Comparing with receiver 0 checks that all receivers saw the same interleaving.
        EXPECT_EQ(received[r], received[0]);
    }
}

}  // namespace
}  // namespace vyk
