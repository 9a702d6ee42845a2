/*
 * Copies owner-less scan values into shared chunks, each returned slice holding its chunk alive.
 */
#include "storage/value_copies.hpp"

#include <cstring>

namespace vyk {

ByteSlice ValueCopies::keep(const StoredValue& value) {
    if (value.owner != nullptr || value.bytes.size() > kChunkBytes / 4) return value.share();
    // used_ starts at kChunkBytes, so the first small value allocates a chunk.
    if (value.bytes.size() > kChunkBytes - used_) {
        char* raw = static_cast<char*>(allocate_buffer(kChunkBytes));
        try {
            // If building the shared_ptr throws, the raw chunk is freed here.
            chunk_ = std::shared_ptr<char>(raw, [](char* chunk) { free_buffer(chunk, kChunkBytes); });
        } catch (...) {
            free_buffer(raw, kChunkBytes);
            throw;
        }
        used_ = 0;
    }
    char* copy = chunk_.get() + used_;
    if (!value.bytes.empty()) std::memcpy(copy, value.bytes.data(), value.bytes.size());
    used_ += value.bytes.size();
    return {chunk_, {copy, value.bytes.size()}};
}

}  // namespace vyk
