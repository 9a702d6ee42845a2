// Buffer: an immutable, shared block of bytes whose start is 64-byte aligned
// and whose capacity is a multiple of 64, so that whole cache lines can be
// read past the logical size without leaving the allocation. Arrays share
// buffers by reference count and never write into them; builders fill a
// BufferBuilder and freeze it into a Buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace vyk::columnar {

inline constexpr size_t kBufferAlignment = 64;

class Buffer {
public:
    // A zero-filled buffer of `size` bytes.
    static std::shared_ptr<Buffer> zeroed(size_t size);
    static std::shared_ptr<Buffer> copy_of(const void* data, size_t size);

    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    template <class T>
    const T* as() const { return reinterpret_cast<const T*>(data_); }

private:
    friend class BufferBuilder;
    Buffer(uint8_t* data, size_t size, size_t capacity) : data_(data), size_(size), capacity_(capacity) {}

    uint8_t* data_;
    size_t size_;
    size_t capacity_;
};

using BufferRef = std::shared_ptr<const Buffer>;

// How a builder sizes its blocks. `Pooled` rounds a block of 64 KiB or more
// up to a power of two, so that once released it can serve the next request
// of its size class without fresh pages; `Exact` takes the size asked for
// (rounded to kBufferAlignment), for buffers that are kept long and never
// grown, whose rounding would only be memory held for nothing.
enum class BlockSizing { Pooled, Exact };

// A growable, aligned byte area; `finish` hands its memory to a Buffer with
// every byte beyond the size zeroed. Growing with `resize` zeroes the new
// bytes, so bitmaps can be set bit by bit; `resize_uninitialized` leaves
// them for a caller that writes every one (reserving touches no memory).
class BufferBuilder {
public:
    BufferBuilder() = default;
    explicit BufferBuilder(size_t capacity, BlockSizing sizing = BlockSizing::Pooled) : sizing_(sizing) {
        reserve(capacity);
    }
    ~BufferBuilder();
    BufferBuilder(BufferBuilder&& other) noexcept;
    BufferBuilder& operator=(BufferBuilder&& other) noexcept;
    BufferBuilder(const BufferBuilder&) = delete;
    BufferBuilder& operator=(const BufferBuilder&) = delete;

    void reserve(size_t capacity);
    // Grows the size to `size` bytes, new bytes zero.
    void resize(size_t size);
    // Grows the size to `size` bytes, new bytes unspecified.
    void resize_uninitialized(size_t size);
    void append(const void* data, size_t size) {
        reserve(size_ + size);
        if (size) std::memcpy(data_ + size_, data, size);
        size_ += size;
    }
    template <class T>
    void append_value(T value) { append(&value, sizeof value); }

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    std::shared_ptr<Buffer> finish();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    BlockSizing sizing_ = BlockSizing::Pooled;
};

// Bit helpers for validity and boolean bitmaps (least significant bit first).
inline bool get_bit(const uint8_t* bits, size_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void set_bit(uint8_t* bits, size_t i) { bits[i >> 3] |= uint8_t(1u << (i & 7)); }
inline void clear_bit(uint8_t* bits, size_t i) { bits[i >> 3] &= uint8_t(~(1u << (i & 7))); }
inline size_t bitmap_bytes(size_t bits) { return (bits + 7) / 8; }
size_t count_set_bits(const uint8_t* bits, size_t offset, size_t length);
// `count` (at most 64) bits of a bitmap from bit `start`, as the low bits of
// a word; reads only the bytes that hold them.
uint64_t load_bits(const uint8_t* bits, size_t start, size_t count);
// Copies `length` bits starting at bit `offset` of `src` to bit 0 of `dst`.
void copy_bits(const uint8_t* src, size_t offset, size_t length, uint8_t* dst);

}  // namespace vyk::columnar
