#include "util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace vyk {

namespace {

size_t mapped_size(size_t bytes) { return (bytes + kLargeBytes - 1) & ~(kLargeBytes - 1); }

void offer_huge_pages(void* mapping, size_t size) { madvise(mapping, size, MADV_HUGEPAGE); }

// Released mappings kept for the next large allocations they can hold, so
// that these land in pages already mapped instead of fresh ones that the
// kernel must fault in and zero: up to kSpareChunks mappings of exactly
// kLargeBytes (the chunks of the stores' arenas, which a compaction or a
// closed database gives back by the dozen), and the largest mapping above
// that size released last (a scan result the size of the last one). Their
// pages are given back with MADV_FREE, so the kernel takes them whenever it
// needs memory, and until then they cost nothing to reuse.
constexpr size_t kSpareChunks = 16;

// The chunk list has its room from the start: a buffer is released from
// deleters, where an allocation that throws would end the process.
struct SpareMappings {
    SpareMappings() { chunks.reserve(kSpareChunks); }

    std::mutex mutex;
    std::vector<void*> chunks;
    void* start = nullptr;
    size_t size = 0;
};

SpareMappings& spares() {
    static SpareMappings mappings;
    return mappings;
}

// A spare mapping cut to `size`, when one holds `size` without wasting
// more than as much again; null otherwise.
void* take_spare(size_t size) {
    SpareMappings& kept = spares();
    std::lock_guard hold(kept.mutex);
    if (size == kLargeBytes && !kept.chunks.empty()) {
        void* chunk = kept.chunks.back();
        kept.chunks.pop_back();
        return chunk;
    }
    if (kept.start == nullptr || kept.size < size || kept.size > 2 * size) return nullptr;
    void* start = std::exchange(kept.start, nullptr);
    if (kept.size > size) munmap(static_cast<char*>(start) + size, kept.size - size);
    kept.size = 0;
    return start;
}

// Keeps a chunk while there is room for it; of larger mappings, keeps the
// larger of the spare one and this one. Unmaps what it does not keep.
void keep_spare(void* start, size_t size) {
    madvise(start, size, MADV_FREE);
    SpareMappings& kept = spares();
    std::unique_lock hold(kept.mutex);
    if (size == kLargeBytes && kept.chunks.size() < kSpareChunks) {
        kept.chunks.push_back(start);
        return;
    }
    if (kept.start != nullptr && kept.size >= size) {
        hold.unlock();
        munmap(start, size);
        return;
    }
    void* dropped = std::exchange(kept.start, start);
    const size_t dropped_size = std::exchange(kept.size, size);
    hold.unlock();
    if (dropped != nullptr) munmap(dropped, dropped_size);
}

}  // namespace

void* allocate_buffer(size_t bytes) {
    if (bytes < kLargeBytes) {
        void* buffer = std::malloc(bytes == 0 ? 1 : bytes);
        if (buffer == nullptr) throw std::bad_alloc();
        return buffer;
    }
    const size_t size = mapped_size(bytes);
    if (void* reused = take_spare(size)) return reused;
    // Map 2 MiB more than needed and unmap the ends, leaving an aligned run.
    void* mapped = mmap(nullptr, size + kLargeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargeBytes - 1) & ~uintptr_t{kLargeBytes - 1};
    if (aligned != start) munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kLargeBytes;
    if (end != aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // A hint: where huge pages are off, the buffer works with small ones.
    offer_huge_pages(reinterpret_cast<void*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
}

void free_buffer(void* buffer, size_t bytes) {
    if (buffer == nullptr) return;
    if (bytes < kLargeBytes) {
        std::free(buffer);
    } else {
        keep_spare(buffer, mapped_size(bytes));
    }
}

void* grow_buffer(void* buffer, size_t bytes, size_t new_bytes) {
    if (buffer == nullptr) return allocate_buffer(new_bytes);
    if (new_bytes < kLargeBytes) {
        void* grown = std::realloc(buffer, new_bytes);
        if (grown == nullptr) throw std::bad_alloc();
        return grown;
    }
    if (bytes < kLargeBytes) {
        void* grown = allocate_buffer(new_bytes);
        std::memcpy(grown, buffer, bytes);
        std::free(buffer);
        return grown;
    }
    void* grown = mremap(buffer, mapped_size(bytes), mapped_size(new_bytes), MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    offer_huge_pages(grown, mapped_size(new_bytes));
    return grown;
}

}  // namespace vyk
