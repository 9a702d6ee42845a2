// How far each table log of a native store is known to have been synced,
// as the engine records it in its checkpoints (wal/wal_file.hpp), so that
// an open can refuse damage within a log's synced bytes instead of cutting
// it as a torn tail (table_log.hpp, SyncedLength).
//
// Encoding (integers unsigned little-endian):
//   u32 count n, then n times:
//     u32 name length, the log's file name in the store's directory,
//     u64 synced length, u32 checksum of the record ending there;
//   u8 1, the mark of exact lengths (below);
//   u32 CRC-32 of every byte before it;
// no bytes at all when no log is known to hold synced records.
// Names are written in ascending byte order, each once. A reader takes
// nothing from bytes that do not decode exactly, or that name a log twice
// or by a name holding "/" or NUL: a damaged record only means that the
// opens know less.
//
// Notes with the mark record lengths that stay true until the next
// checkpoint: the engine shrinks no log below what its last checkpoint
// may record (NativeWosBackend::notes_recorded). Notes of an earlier build
// lack the mark; their lengths may be stale (that build emptied a log at
// each compaction whatever its last checkpoint said), and they read back
// as such (SyncedLength::may_be_stale). Notes holding such a length are
// written without the mark.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "storage/native_wos/table_log.hpp"
#include "util/bytes.hpp"

namespace vyk {

// table log file name -> how far it is known to have been synced
using SyncedLogs = std::map<std::string, SyncedLength, ByteLess>;

std::string encode_synced_logs(const SyncedLogs& logs);
SyncedLogs decode_synced_logs(std::string_view bytes);

}  // namespace vyk
