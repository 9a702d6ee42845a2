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
// is not UTF-8; bytes after the last field are ignored. A declared length is
// never trusted for memory: nothing is allocated for bytes that are not
// present, and a row count reserves at most 1 MiB ahead of the rows read.
//
// A frame of "wal.log" carries more after the record's fields, which the
// record decoder above passes over:
//
//   record payload | notes (a Checkpoint's only) | u32 CRC-32 of every byte before it
//
// The notes are bytes the writer of the Checkpoint keeps for the next open
// (wal_file.hpp). Frames of earlier builds carry no checksum. A reader tells
// them apart by what follows the record's fields:
//   - nothing: a frame of an earlier build, taken unchecked, unless its
//     payload is all zeros (what a power loss leaves of a frame whose
//     length kept only its low bytes);
//   - bytes whose last four are the CRC-32 of every payload byte before
//     them: a checksummed frame; only a Checkpoint has bytes between its
//     fields and the checksum, its notes;
//   - for a Checkpoint, bytes whose last four are the CRC-32 of the bytes
//     after its fields and before them: an earlier build's Checkpoint with
//     notes, which always ended so (they are the notes, whole);
//   - anything else: a damaged frame.
// A frame is also damaged when it does not decode or names a table holding
// a NUL byte, which no call can name (table names come in as C strings).
// So a torn frame, one cut short, zeroed or overwritten in part, fails its
// checksum or its decoding, save by a chance of 2^-32 or where the damage
// gives it the shape of an earlier build's frame. The reader of the log
// takes no frame of that shape after a checksummed one, which no build
// writes (wal_reader.hpp); before one, only a frame length lowered by
// exactly 4 gives that shape, and it leaves the record and notes whole.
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

inline constexpr size_t kWalChecksumSize = 4;

// The length of the payload of `record`'s frame carrying `notes_size` bytes
// of notes, checksum included.
size_t wal_frame_payload_size(const WalRecord& record, size_t notes_size = 0);

// Writes the frame's payload into `out`, which has room for
// wal_frame_payload_size bytes.
void write_wal_frame_payload(const WalRecord& record, std::string_view notes, char* out);

struct WalFramePayload {
    WalRecord record;
    std::string_view notes;  // a view into the payload decoded
    bool checksummed;        // false for a frame of an earlier build
};

// The record of a frame's payload and its notes, or why the frame is
// damaged (see above).
std::expected<WalFramePayload, WalDecodeError> decode_wal_frame_payload(std::string_view payload);

}  // namespace vyk
