// The binary payload of a WalRecord: the bytes after the length of a frame
// in "wal.log", and the record of a replication message.
//
// All integers are little-endian, with no padding. A string or byte string
// is its u64 length followed by its bytes.
//
//   variant      payload, in order                                   length
//   Insert       u32 0, table, key, value, u64 ts                    36 + t + k + v
//   Delete       u32 1, table, key, u64 ts                           28 + t + k
//   Checkpoint   u32 2, u64 sequence                                 12
//   Commit       u32 3, u64 tx_id                                    12
//   Rollback     u32 4, u64 tx_id                                    12
//   Batch        u32 5, table, u64 row count, then each row's        28 + t + sum of
//                key and value, u64 ts                               (16 + key + value)
//
// Decoding refuses an index above 5, a field cut short and a table name that
// is not UTF-8; bytes after the last field are ignored (the Checkpoint that
// replaces "wal.log" keeps its writer's notes there: wal_file.hpp). A
// declared length is never trusted for memory: nothing is allocated for
// bytes that are not present, and a row count reserves at most 1 MiB ahead
// of the rows read.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "wal/wal_record.hpp"

namespace vyk {

// The payload length of `record`, as the table above gives it.
size_t wal_payload_size(const WalRecord& record);

// The payload, filled into one allocation of exactly its length.
std::string encode_wal_record(const WalRecord& record);

// Writes the payload into `out`, which has room for wal_payload_size bytes.
void write_wal_payload(const WalRecord& record, char* out);

struct WalDecodeError {
    std::string description;
};

std::expected<WalRecord, WalDecodeError> decode_wal_record(std::string_view payload);

}  // namespace vyk
