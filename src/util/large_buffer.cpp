#include "util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace vyk {

namespace {

size_t mapped_size(size_t bytes) { return (bytes + kLargeBytes - 1) & ~(kLargeBytes - 1); }

}  // namespace

void* allocate_buffer(size_t bytes) {
    if (bytes < kLargeBytes) {
        void* buffer = std::malloc(bytes == 0 ? 1 : bytes);
        if (buffer == nullptr) throw std::bad_alloc();
        return buffer;
    }
    // Map 2 MiB more than needed and unmap the ends, leaving an aligned run.
    const size_t size = mapped_size(bytes);
    void* mapped = mmap(nullptr, size + kLargeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargeBytes - 1) & ~uintptr_t{kLargeBytes - 1};
    if (aligned != start) munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kLargeBytes;
    if (end != aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // A hint: where huge pages are off, the buffer works with small ones.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void free_buffer(void* buffer, size_t bytes) {
    if (buffer == nullptr) return;
    if (bytes < kLargeBytes) {
        std::free(buffer);
    } else {
        munmap(buffer, mapped_size(bytes));
    }
}

}  // namespace vyk
