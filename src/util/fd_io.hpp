// Whole writes and syncs on a raw file descriptor.
//
// Both retry a call that a signal interrupted. `write_all` also continues
// after a short write; a write that accepts no bytes at all fails rather than
// spin. Bytes written before a failure stay in the file.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace vyk {

// Writes every byte of `bytes` at the descriptor's position; `Io` on failure.
Status write_all(int fd, std::string_view bytes);

// fsync(2) on the descriptor; `Io` on failure.
Status sync_fd(int fd);

}  // namespace vyk
