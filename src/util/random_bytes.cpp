/*
 * Calls getrandom until the span is full, moving past each partial read and retrying when
 * interrupted.
 */
#include "util/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

namespace vyk {

Status fill_random(std::span<uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(EngineError::io_last());
        }
        out = out.subspan(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace vyk
