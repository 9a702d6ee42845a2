#include "storage/entry_arena.hpp"

#include <cstring>
#include <stdexcept>

#include "util/large_buffer.hpp"

namespace vyk {

namespace {

constexpr size_t varint_size(uint64_t n) {
    size_t size = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++size;
    }
    return size;
}

char* put_varint(char* out, uint64_t n) {
    while (n >= 0x80) {
        *out++ = static_cast<char>(n | 0x80);
        n >>= 7;
    }
    *out++ = static_cast<char>(n);
    return out;
}

// Reads a varint that the arena wrote, so it is known to be well formed.
const char* get_varint(const char* in, uint64_t& n) {
    n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<uint8_t>(*in++);
        n |= uint64_t{byte & 0x7fu} << shift;
        if (byte < 0x80) return in;
    }
}

}  // namespace

void EntryArena::start_chunk(size_t bytes) {
    if (chunks_.size() >= (size_t{1} << (kRefBits - kOffsetBits))) throw std::length_error("entry arena full");
    char* raw = static_cast<char*>(allocate_buffer(bytes));
    try {
        chunks_.push_back({std::shared_ptr<const void>(raw, [bytes](const void* chunk) {
                               free_buffer(const_cast<void*>(chunk), bytes);
                           }),
                           raw});
    } catch (...) {
        free_buffer(raw, bytes);
        throw;
    }
    used_ = 0;
    last_size_ = bytes;
    bytes_held_ += bytes;
}

void EntryArena::expect(size_t bytes) const noexcept {
    if (last_size_ == kChunkBytes) prefault_chunks(bytes);
}

size_t EntryArena::encoded_size(size_t key_bytes, size_t value_bytes) {
    return varint_size(key_bytes) + varint_size(value_bytes) + key_bytes + value_bytes;
}

EntryRef EntryArena::append(std::string_view key, std::string_view value) {
    const size_t size = encoded_size(key.size(), value.size());
    if (size > last_size_ - used_) {
        const size_t next = last_size_ == 0 ? kFirstChunkBytes : std::min(2 * last_size_, kChunkBytes);
        start_chunk(std::max(size, next));
    }
    const EntryRef ref = (EntryRef{chunks_.size() - 1} << kOffsetBits) | used_;
    char* out = chunks_.back().bytes + used_;
    out = put_varint(out, key.size());
    out = put_varint(out, value.size());
    if (!key.empty()) std::memcpy(out, key.data(), key.size());
    if (!value.empty()) std::memcpy(out + key.size(), value.data(), value.size());
    // An oversized entry fills its own chunk; the next entry starts another.
    used_ += size;
    return ref;
}

EntryBytes EntryArena::entry(EntryRef ref) const {
    uint64_t key_size = 0;
    uint64_t value_size = 0;
    const char* in = get_varint(get_varint(at(ref), key_size), value_size);
    return {{in, key_size}, {in + key_size, value_size}};
}

}  // namespace vyk
