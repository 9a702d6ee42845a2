// EntryArena: the bytes of one table's stored entries, appended into chunks.
//
// An entry is its key length and its value word as LEB128 varints, then the
// key bytes, then the value bytes, with no padding: a 16-byte key with a
// 100-byte value takes 118 bytes. The value word is the value's length
// shifted left by one, its low bit set when the bytes are not the value
// itself but its delta from a template stream (storage/stream_templates.hpp),
// which the arena's owner expands. Entries are appended into the current
// chunk; an entry that does not fit starts a new one, and an entry larger
// than kChunkBytes gets a chunk of its own size. Chunks start at
// kFirstChunkBytes and double up to kChunkBytes, so a small table stays
// small and a large one sits in 2 MiB buffers that may take huge pages (see
// util/large_buffer.hpp). Nothing is ever written over: a replaced or
// removed entry stays as dead bytes until its owner copies the live entries
// into a new arena (compaction).
//
// Each chunk is held by a shared reference. A reader that must keep a value
// beyond its hold of the owner's lock takes a reference to the value's chunk
// (`owner`), so a compaction that drops the chunk frees it only once that
// reader is done.
//
// An EntryRef names an entry by its chunk's index (21 bits) and its offset
// in the chunk (21 bits): 42 bits, leaving the rest of a 64-bit word to
// whoever stores refs (the key index keeps a hash tag there).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vyk {

using EntryRef = uint64_t;

struct EntryBytes {
    std::string_view key;
    std::string_view value;  // as stored: a delta when `delta` is set
    bool delta = false;
};

class EntryArena {
public:
    static constexpr size_t kFirstChunkBytes = size_t{64} << 10;
    static constexpr size_t kChunkBytes = size_t{2} << 20;
    static constexpr int kOffsetBits = 21;
    static constexpr int kRefBits = 42;

    // `delta` tells that `value` is a delta (see the file comment).
    EntryRef append(std::string_view key, std::string_view value, bool delta = false);

    // The bytes an entry of these sizes takes in its chunk.
    static size_t encoded_size(size_t key_bytes, size_t value_bytes);
    static size_t encoded_size(const EntryBytes& entry) { return encoded_size(entry.key.size(), entry.value.size()); }

    EntryBytes entry(EntryRef ref) const;

    // A reference that keeps the entry's chunk alive.
    const std::shared_ptr<const void>& owner(EntryRef ref) const { return chunks_[ref >> kOffsetBits].owner; }

    // Every byte of every chunk, live and dead.
    size_t bytes_held() const { return bytes_held_; }

    // The owner expects about `bytes` more soon (a flush that just appended
    // as much): once the arena has reached full-size chunks, asks for chunks
    // to hold them to be faulted in ahead (util/large_buffer.hpp).
    void expect(size_t bytes) const noexcept;

private:
    struct Chunk {
        std::shared_ptr<const void> owner;
        char* bytes;
    };

    const char* at(EntryRef ref) const {
        return chunks_[ref >> kOffsetBits].bytes + (ref & ((EntryRef{1} << kOffsetBits) - 1));
    }
    void start_chunk(size_t bytes);

    std::vector<Chunk> chunks_;
    size_t used_ = 0;  // bytes used of the last chunk, which has last_size_
    size_t last_size_ = 0;
    size_t bytes_held_ = 0;
};

}  // namespace vyk
