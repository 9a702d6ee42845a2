#include "columnar/buffer.hpp"

#include <pthread.h>

#include <bit>
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "util/sanitizers.hpp"

namespace vyk::columnar {
namespace {

size_t round_up(size_t n) { return (n + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment; }

// Blocks of 64 KiB and more are kept for reuse when released, up to 64 MiB
// in all: handing out fresh pages makes the kernel zero and map each one on
// first touch, which costs more than the kernels' work on them. Sizes are
// powers of two so that a released block fits the next request of its
// class. (Under AddressSanitizer nothing is kept, so that every use after
// release is caught.) One cache serves the process: its mutex is held across
// every fork (pthread_atfork), so that a child never finds it taken by a
// thread that the child lacks, and it is made while the library loads
// (util/library_threads.hpp).
class BlockCache {
public:
    static constexpr size_t kMinBlock = size_t{1} << 16;
    static constexpr size_t kMaxCachedBytes = size_t{64} << 20;

    static BlockCache& instance() {
        static BlockCache* cache = make();  // never destroyed: buffers may outlive statics
        return *cache;
    }

    uint8_t* take(size_t capacity) {
        std::lock_guard lock(mutex_);
        auto& blocks = free_[std::countr_zero(capacity)];
        if (blocks.empty()) return nullptr;
        uint8_t* block = blocks.back();
        blocks.pop_back();
        cached_bytes_ -= capacity;
        return block;
    }

    bool keep(uint8_t* block, size_t capacity) {
#if VYK_ADDRESS_SANITIZER
        (void)block;
        (void)capacity;
        return false;
#else
        if (capacity < kMinBlock || !std::has_single_bit(capacity)) return false;
        std::lock_guard lock(mutex_);
        if (cached_bytes_ + capacity > kMaxCachedBytes) return false;
        free_[std::countr_zero(capacity)].push_back(block);
        cached_bytes_ += capacity;
        return true;
#endif
    }

private:
    static BlockCache* make() {
        auto* cache = new BlockCache;
        // Refused only for want of memory; forks are then as unsafe as
        // without the handlers.
        (void)pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                             [] { instance().mutex_.unlock(); });
        return cache;
    }

    std::mutex mutex_;
    std::array<std::vector<uint8_t*>, 64> free_;
    size_t cached_bytes_ = 0;
};

[[maybe_unused]] const BlockCache& block_cache_made_at_load = BlockCache::instance();

// A block of at least `capacity` bytes; `capacity` becomes its real size.
uint8_t* allocate(size_t& capacity, BlockSizing sizing) {
    if (sizing == BlockSizing::Pooled && capacity >= BlockCache::kMinBlock) {
        capacity = std::bit_ceil(capacity);
        if (uint8_t* block = BlockCache::instance().take(capacity)) return block;
    }
    void* p = nullptr;
    if (posix_memalign(&p, kBufferAlignment, capacity == 0 ? kBufferAlignment : capacity) != 0) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

void release(uint8_t* block, size_t capacity) {
    if (block && !BlockCache::instance().keep(block, capacity)) std::free(block);
}

}  // namespace

std::shared_ptr<Buffer> Buffer::zeroed(size_t size) {
    BufferBuilder builder;
    builder.resize(size);
    return builder.finish();
}

std::shared_ptr<Buffer> Buffer::copy_of(const void* data, size_t size) {
    BufferBuilder builder(size);
    builder.append(data, size);
    return builder.finish();
}

Buffer::~Buffer() { release(data_, capacity_); }

BufferBuilder::~BufferBuilder() { release(data_, capacity_); }

BufferBuilder::BufferBuilder(BufferBuilder&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      sizing_(other.sizing_) {}

BufferBuilder& BufferBuilder::operator=(BufferBuilder&& other) noexcept {
    if (this != &other) {
        release(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        sizing_ = other.sizing_;
    }
    return *this;
}

void BufferBuilder::reserve(size_t capacity) {
    if (capacity <= capacity_ && data_) return;
    size_t grown = round_up(std::max(capacity, capacity_ * 2));
    uint8_t* fresh = allocate(grown, sizing_);
    if (size_) std::memcpy(fresh, data_, size_);
    release(data_, capacity_);
    data_ = fresh;
    capacity_ = grown;
}

void BufferBuilder::resize(size_t size) {
    reserve(size);
    if (size > size_) std::memset(data_ + size_, 0, size - size_);
    size_ = size;
}

void BufferBuilder::resize_uninitialized(size_t size) {
    reserve(size);
    size_ = size;
}

std::shared_ptr<Buffer> BufferBuilder::finish() {
    if (!data_) reserve(0);
    std::memset(data_ + size_, 0, capacity_ - size_);
    auto* buffer = new Buffer(std::exchange(data_, nullptr), std::exchange(size_, 0), std::exchange(capacity_, 0));
    return std::shared_ptr<Buffer>(buffer);
}

size_t count_set_bits(const uint8_t* bits, size_t offset, size_t length) {
    size_t count = 0, i = offset, end = offset + length;
    for (; i < end && (i & 7); ++i) count += get_bit(bits, i);
    for (; i + 64 <= end; i += 64) {
        uint64_t word;
        std::memcpy(&word, bits + (i >> 3), 8);
        count += std::popcount(word);
    }
    for (; i < end; ++i) count += get_bit(bits, i);
    return count;
}

void copy_bits(const uint8_t* src, size_t offset, size_t length, uint8_t* dst) {
    if ((offset & 7) == 0) {
        std::memcpy(dst, src + (offset >> 3), bitmap_bytes(length));
        if (length & 7) dst[length >> 3] &= uint8_t((1u << (length & 7)) - 1);
        return;
    }
    std::memset(dst, 0, bitmap_bytes(length));
    for (size_t i = 0; i < length; ++i)
        if (get_bit(src, offset + i)) set_bit(dst, i);
}

uint64_t load_bits(const uint8_t* bits, size_t start, size_t count) {
    size_t byte = start >> 3, shift = start & 7;
    uint64_t word = 0;
    size_t bytes = std::min<size_t>(9, bitmap_bytes(shift + count));
    std::memcpy(&word, bits + byte, std::min<size_t>(bytes, 8));
    word >>= shift;
    if (bytes == 9 && shift) word |= uint64_t(bits[byte + 8]) << (64 - shift);
    return count == 64 ? word : word & ((uint64_t{1} << count) - 1);
}

}  // namespace vyk::columnar
