// ReplicationMaster: publishes every appended log record to in-process
// subscribers over a broadcast channel (util/broadcast.hpp).
//
// A message carries the record's binary payload (wal_codec.hpp, the bytes
// after the length of a "wal.log" frame), a sequence number and the wall
// clock at publication. Every publication takes the next sequence number,
// also one that finds no subscriber, so consecutive publications carry
// consecutive numbers; concurrent ones may enter the channel in another
// order than their numbers. Releasing the master closes the channel for its
// receivers unless a copy of its sender lives on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "util/broadcast.hpp"
#include "wal/wal_record.hpp"

namespace vyk {

struct ReplicationMessage {
    std::string record;            // the record's binary payload
    uint64_t sequence_number = 0;
    uint64_t timestamp_us = 0;     // microseconds since the Unix epoch, 0 before it
    uint32_t reserved = 0;         // always 0

    friend bool operator==(const ReplicationMessage&, const ReplicationMessage&) = default;
};

class ReplicationMaster {
public:
    // A channel keeping `capacity` messages; the first publication takes
    // `first_sequence`.
    ReplicationMaster(size_t capacity, uint64_t first_sequence)
        : sender(capacity), next_sequence(std::make_shared<std::atomic<uint64_t>>(first_sequence)) {}

    BroadcastSender<ReplicationMessage> sender;
    std::shared_ptr<std::atomic<uint64_t>> next_sequence;
};

// Publishes `record` with the next sequence number. It never fails and never
// waits: with no receiver subscribed the message is dropped.
void publish_wal_record(const ReplicationMaster& master, const WalRecord& record);

}  // namespace vyk
