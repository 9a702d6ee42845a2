#include "replication/master.hpp"

#include <chrono>
#include <new>

#include "wal/wal_codec.hpp"

namespace vyk {

namespace {

// Whole microseconds since the Unix epoch, rounded down; 0 for a clock set
// before the epoch, where publication goes on rather than fail the append.
uint64_t wall_clock_us() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::floor<std::chrono::microseconds>(since_epoch).count();
    return us < 0 ? 0 : static_cast<uint64_t>(us);
}

}  // namespace

void publish_wal_record(const ReplicationMaster& master, const WalRecord& record) {
    try {
        ReplicationMessage message;
        message.record = encode_wal_record(record);
        message.sequence_number = master.next_sequence->fetch_add(1, std::memory_order_relaxed);
        message.timestamp_us = wall_clock_us();
        master.sender.send(std::move(message));
    } catch (const std::bad_alloc&) {
        // Publication never fails the append it follows: the message is lost.
    }
}

}  // namespace vyk
