/*
 * Lays entries out in chunks from util/large_buffer.hpp and reads them back by decoding the two
 * varints at a ref's offset. Each chunk is freed through a shared owner whose deleter carries the
 * chunk's size.
 */
#include "storage/entry_arena.hpp"

#include <cstring>
#include <stdexcept>

#include "util/large_buffer.hpp"
#include "util/varint.hpp"

namespace vyk {

void EntryArena::start_chunk(size_t bytes) {
    // The chunk index must fit the 21 bits between kOffsetBits and kRefBits, so starting chunk
    // number 2^21 throws instead.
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
    // append reads last_size_ - used_ as the room left in the current chunk.
    last_size_ = bytes;
    bytes_held_ += bytes;
}

void EntryArena::expect(size_t bytes) const noexcept {
    if (last_size_ == kChunkBytes) prefault_chunks(bytes);
}

size_t EntryArena::encoded_size(size_t key_bytes, size_t value_bytes) {
    // Example: an 8-byte key with a 50-byte value has value word 100, so both varints take one
    // byte each, giving 1 + 1 + 8 + 50 = 60 bytes.
    return varint_size(key_bytes) + varint_size(uint64_t{value_bytes} << 1) + key_bytes + value_bytes;
}

EntryRef EntryArena::append(std::string_view key, std::string_view value, bool delta) {
    const size_t size = encoded_size(key.size(), value.size());
    if (size > last_size_ - used_) {
        // An empty arena has last_size_ 0, so its first append always starts a 64 KiB chunk. Later
        // chunks double up to 2 MiB. A larger entry gets a chunk of its own size, where it sits at
        // offset 0.
        const size_t next = last_size_ == 0 ? kFirstChunkBytes : std::min(2 * last_size_, kChunkBytes);
        start_chunk(std::max(size, next));
    }
    // Offsets stay below 2^21 because any chunk that holds more than one entry is at most
    // kChunkBytes.
    const EntryRef ref = (EntryRef{chunks_.size() - 1} << kOffsetBits) | used_;
    char* out = chunks_.back().bytes + used_;
    out = put_varint(out, key.size());
    out = put_varint(out, (uint64_t{value.size()} << 1) | (delta ? 1 : 0));
    if (!key.empty()) std::memcpy(out, key.data(), key.size());
    if (!value.empty()) std::memcpy(out + key.size(), value.data(), value.size());
    // An oversized entry fills its own chunk; the next entry starts another.
    used_ += size;
    return ref;
}

EntryBytes EntryArena::entry(EntryRef ref) const {
    uint64_t key_size = 0;
    uint64_t value_word = 0;
    const char* in = get_varint(get_varint(at(ref), key_size), value_word);
    // The low bit of the value word is the delta flag, and the rest is the value's length.
    return {{in, key_size}, {in + key_size, value_word >> 1}, (value_word & 1) != 0};
}

}  // namespace vyk
