#include "util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace vyk {

namespace {

size_t mapped_size(size_t bytes) { return (bytes + kLargeBytes - 1) & ~(kLargeBytes - 1); }

void offer_huge_pages(void* mapping, size_t size) { madvise(mapping, size, MADV_HUGEPAGE); }

// The last large mapping freed, kept for the next large allocation it can
// hold: a scan result the size of the last one then lands in pages already
// mapped instead of fresh ones that the kernel must fault in and zero. Its
// pages are given back with MADV_FREE, so the kernel takes them whenever it
// needs memory, and until then they cost nothing to reuse.
struct SpareMapping {
    std::mutex mutex;
    void* start = nullptr;
    size_t size = 0;
};

SpareMapping& spare() {
    static SpareMapping mapping;
    return mapping;
}

// The spare mapping cut to `size`, when it holds `size` without wasting
// more than as much again; null otherwise.
void* take_spare(size_t size) {
    SpareMapping& kept = spare();
    std::lock_guard hold(kept.mutex);
    if (kept.start == nullptr || kept.size < size || kept.size > 2 * size) return nullptr;
    void* start = std::exchange(kept.start, nullptr);
    if (kept.size > size) munmap(static_cast<char*>(start) + size, kept.size - size);
    kept.size = 0;
    return start;
}

// Keeps the larger of the spare mapping and this one; unmaps the other.
void keep_spare(void* start, size_t size) {
    madvise(start, size, MADV_FREE);
    SpareMapping& kept = spare();
    std::unique_lock hold(kept.mutex);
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
