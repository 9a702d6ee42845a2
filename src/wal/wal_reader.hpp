// Reading the frames of "wal.log" front to back.
//
// A frame is a u32 little-endian payload length L and the L payload bytes;
// the file is frames from offset 0, with no header and no padding.
//
// The log's tail may be torn: a crash or a failed write can leave a partial
// length, a partial payload, or (after a power loss) a run of zero bytes at
// the end. The reader stops at the first of these and reports where the whole
// frames end; nothing is read beyond it. A declared length that runs past the
// end of the file is such a tail, so a length is never trusted for memory.
// A whole frame is handed over as it stands: deciding whether it decodes is
// the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.hpp"
#include "util/file.hpp"

namespace vyk {

inline constexpr size_t kWalFrameHeader = 4;

// Calls `frame` with each whole payload in log order, stopping at its first
// error; answers the offset where the whole frames end (the file's size when
// its tail is not torn). `Io` when the file cannot be read.
Result<uint64_t> read_wal_frames(const File& file, const std::function<Status(std::string_view payload)>& frame);

}  // namespace vyk
