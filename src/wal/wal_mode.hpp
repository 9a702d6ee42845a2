// WalMode: how appends to the write-ahead log reach the disk.
#pragma once

#include <cstdint>

namespace vyk {

enum class WalMode : uint8_t {
    Fsync = 0,    // every append is synced through the background worker
    NoFsync = 1,  // appends are written, not synced
    Off = 2,      // nothing is logged
};

}  // namespace vyk
