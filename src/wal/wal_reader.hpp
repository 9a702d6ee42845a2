// Reading "wal.log" front to back, and finding where what it holds ends.
//
// A frame is a u32 little-endian payload length L and the L payload bytes
// (wal_codec.hpp: the record, a Checkpoint's notes, the checksum); the file
// is frames from offset 0, with no header and no padding.
//
// Only the log's Checkpoint is ever synced. A checkpoint replaces the log by
// a file holding the Checkpoint alone, synced before any frame follows it,
// and no append is synced (the log's mode is NoFsync in every database the
// constructors open, and no call changes it). So every frame after the
// Checkpoint, and every frame of a log that starts without one, is an
// append a power loss may have cut short, dropped, zeroed or filled with
// other bytes, in part or whole: the first frame that is not whole and
// sound is where what the log holds ends. Such a frame has a partial length,
// a length running past the end of the file, or a payload that is damaged
// (wal_codec.hpp: it does not decode, fails its checksum, or no write could
// have made it), or it carries no checksum after a frame that did: a build
// that checksums its frames writes no other, and an earlier build's log
// holds none. Nothing is read beyond it, and its length is never trusted
// for memory.
//
// The Checkpoint itself was synced: a first frame that reads as one and is
// not whole and sound is damage to synced bytes, and reading fails. It reads
// as a Checkpoint when its variant index (bytes 4 to 7 of the log) is 2, or
// when its payload passes every check once given that index (damage to the
// index alone). Every build has written its Checkpoint first, a checkpoint
// replacing the log, so the reader looks for none further on: damage before
// a later Checkpoint (which only a log made by hand holds) ends the log too.
// Were appends ever synced (the mode Fsync, which no call sets), damage to
// them would still end the log, its bytes kept beside it by the open's cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "util/file.hpp"
#include "wal/wal_record.hpp"

namespace vyk {

inline constexpr size_t kWalFrameHeader = 4;

// Called with each sound frame's record (which it may take) and its notes
// (a view valid during the call).
using WalFrameVisitor = std::function<Status(WalRecord& record, std::string_view notes)>;

// Calls `visit` with each sound frame in log order, stopping at its first
// error; answers the offset where the sound frames end (the file's size
// when all are). `Wal` naming `path` and the byte when the Checkpoint is
// damaged, before anything is visited; `Io` when the file cannot be read.
Result<uint64_t> read_wal_frames(const File& file, const std::string& path, const WalFrameVisitor& visit);

}  // namespace vyk
