#include "wal/wal_reader.hpp"

#include <algorithm>
#include <string>

#include "util/little_endian.hpp"

namespace vyk {

namespace {

constexpr size_t kReadBuffer = 64 * 1024;

// True when every byte from `offset` to the end of the file is zero.
Result<bool> zero_to_end(const File& file, uint64_t offset, uint64_t size) {
    std::string chunk(kReadBuffer, '\0');
    while (offset < size) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - offset));
        VYK_TRY(file.read_exact_at(offset, chunk.data(), n));
        if (std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), [](char c) { return c != 0; }))
            return false;
        offset += n;
    }
    return true;
}

}  // namespace

Result<uint64_t> read_wal_frames(const File& file, const std::function<Status(std::string_view payload)>& frame) {
    VYK_ASSIGN(const uint64_t size, file.size());
    BufferedReader reader(file, 0, kReadBuffer);
    std::string payload;
    uint64_t end = 0;
    while (size - end >= kWalFrameHeader) {
        char header[kWalFrameHeader];
        VYK_TRY(reader.read_exact(header, sizeof header));
        const uint32_t length = load_le<uint32_t>(header);
        if (length > size - end - kWalFrameHeader) break;
        if (length == 0) {
            VYK_ASSIGN(const bool zero_tail, zero_to_end(file, end, size));
            if (zero_tail) break;
        }
        payload.resize(length);
        VYK_TRY(reader.read_exact(payload.data(), length));
        VYK_TRY(frame(payload));
        end += kWalFrameHeader + length;
    }
    return end;
}

}  // namespace vyk
