// Publication of log records: sequence numbers, the message's fields,
// lagging receivers and concurrent publishers.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "replication/master.hpp"
#include "wal/wal_codec.hpp"

namespace vyk {
namespace {

uint64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// On a lag or close marker, this records a failure and returns an empty message so the checks that
// follow can still run.
ReplicationMessage expect_message(BroadcastItem<ReplicationMessage> item) {
    EXPECT_TRUE(std::holds_alternative<ReplicationMessage>(item));
    return std::holds_alternative<ReplicationMessage>(item) ? std::get<ReplicationMessage>(item) : ReplicationMessage{};
}

TEST(ReplicationMasterTest, ALateReceiverGetsTheThirdRecordWithTheNextNumber) {
    // The second argument is the first sequence number: two publications move next_sequence from
    // 100 to 102.
    ReplicationMaster master(16, 100);
    publish_wal_record(master, wal_record::Insert{"t", "a", "1", 0});
    publish_wal_record(master, wal_record::Delete{"t", "a", 0});
    EXPECT_EQ(master.next_sequence->load(), 102u) << "publications without receivers still take numbers";

    // A receiver sees only what is published after it subscribes.
    auto receiver = master.sender.subscribe();
    const WalRecord third = wal_record::Insert{"t", "k", "v", 0};
    // The timestamps taken before and after bracket the message's timestamp_us.
    const uint64_t before = now_us();
    publish_wal_record(master, third);
    const uint64_t after = now_us();

    const ReplicationMessage message = expect_message(receiver.recv());
    EXPECT_EQ(message.sequence_number, 102u);
    EXPECT_EQ(message.record, encode_wal_record(third));
    EXPECT_EQ(message.reserved, 0u);
    EXPECT_GE(message.timestamp_us, before);
    EXPECT_LE(message.timestamp_us, after);
}

TEST(ReplicationMasterTest, ALaggingReceiverIsToldWhatItLostAndTheMasterClosesTheChannel) {
    // With a buffer of 2 and five records, the receiver keeps only the last two.
    auto master = std::make_unique<ReplicationMaster>(2, 0);
    auto receiver = master->sender.subscribe();
    for (uint64_t i = 0; i < 5; ++i) publish_wal_record(*master, wal_record::Commit{i});
    // Destroying the master closes the channel, but the receiver still drains what is buffered
    // before it sees the close.
    master.reset();

    // 3 lost = 5 published - 2 kept; records 3 and 4 follow.
    EXPECT_EQ(receiver.recv(), BroadcastItem<ReplicationMessage>(BroadcastLagged{3}));
    EXPECT_EQ(expect_message(receiver.recv()).record, encode_wal_record(wal_record::Commit{3}));
    EXPECT_EQ(expect_message(receiver.recv()).sequence_number, 4u);
    EXPECT_EQ(receiver.recv(), BroadcastItem<ReplicationMessage>(BroadcastClosed{}));
}

TEST(ReplicationMasterTest, ConcurrentPublishersTakeDistinctNumbersInTheirOwnOrder) {
    constexpr int kPublishers = 4;
    constexpr int kReceivers = 2;
    constexpr uint64_t kPerPublisher = 500;
    // The buffer holds all 2000 messages, so no receiver can lag.
    auto master = std::make_unique<ReplicationMaster>(kPublishers * kPerPublisher, 0);
    std::vector<BroadcastReceiver<ReplicationMessage>> receivers;
    for (int r = 0; r < kReceivers; ++r) receivers.push_back(master->sender.subscribe());

    std::vector<std::vector<ReplicationMessage>> received(kReceivers);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
        threads.emplace_back([&, r] {
            for (;;) {
                auto item = receivers[r].recv();
                // A receiver stops at the first item that is not a message, normally the close.
                if (!std::holds_alternative<ReplicationMessage>(item)) return;
                received[r].push_back(std::move(std::get<ReplicationMessage>(item)));
            }
        });
    }
    {
        std::vector<std::thread> publishers;
        for (int p = 0; p < kPublishers; ++p) {
            publishers.emplace_back([&master, p] {
                for (uint64_t i = 0; i < kPerPublisher; ++i)
                    publish_wal_record(*master, wal_record::Insert{"t" + std::to_string(p), std::to_string(i), "", 0});
            });
        }
        for (auto& thread : publishers) thread.join();
    }
    // The master is reset only after every publisher has joined, so the close comes after all 2000
    // messages.
    master.reset();
    for (auto& thread : threads) thread.join();

    for (const auto& messages : received) {
        ASSERT_EQ(messages.size(), kPublishers * kPerPublisher);
        std::set<uint64_t> numbers;
        std::vector<uint64_t> last_number(kPublishers, 0);
        std::vector<uint64_t> next_key(kPublishers, 0);
        for (const ReplicationMessage& message : messages) {
            numbers.insert(message.sequence_number);
            auto record = decode_wal_record(message.record);
            ASSERT_TRUE(record.has_value());
            const auto& insert = std::get<wal_record::Insert>(*record);
            // The digit after "t" is the publisher's index; keys must arrive 0, 1, 2 and so on for
            // each publisher.
            const int p = insert.table[1] - '0';
            EXPECT_EQ(insert.key, std::to_string(next_key[p]++));
            // From a publisher's second message on, its sequence numbers must rise.
            if (next_key[p] > 1) {
                EXPECT_GT(message.sequence_number, last_number[p]);
            }
            last_number[p] = message.sequence_number;
        }
        EXPECT_EQ(numbers.size(), messages.size());
        // With 2000 distinct unsigned numbers whose largest is 1999, the numbers are exactly 0 to
        // 1999.
        EXPECT_EQ(*numbers.rbegin(), kPublishers * kPerPublisher - 1);
    }
    // Both receivers must see the same messages in the same order.
    EXPECT_EQ(received[0], received[1]);
}

}  // namespace
}  // namespace vyk
