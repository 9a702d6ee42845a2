#include "util/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "util/library_threads.hpp"
#include "util/thread.hpp"

namespace vyk {

namespace {

size_t mapped_size(size_t bytes) { return (bytes + kLargeBytes - 1) & ~(kLargeBytes - 1); }

void offer_huge_pages(void* mapping, size_t size) { madvise(mapping, size, MADV_HUGEPAGE); }

// Released mappings kept for the next large allocations they can hold, so
// that these land in pages already mapped instead of fresh ones that the
// kernel must fault in and zero: up to kSpareChunks mappings of exactly
// kLargeBytes (the chunks of the stores' arenas, which a compaction or a
// closed database gives back by the dozen), and the largest mapping above
// that size released last (a scan result the size of the last one). The
// pages of released mappings are given back with MADV_FREE, so the kernel
// takes them whenever it needs memory, and until then they cost nothing to
// reuse. Chunks faulted in ahead (prefault_chunks) join the same list but
// stay resident until taken: at most kSpareChunks of them.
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

// Never destroyed: the prefault thread may still use it while the process
// exits.
SpareMappings& spares() {
    static SpareMappings* const mappings = new SpareMappings;
    return *mappings;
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

// Adds a chunk to the kept ones, unless they are full.
bool keep_chunk(void* chunk) {
    SpareMappings& kept = spares();
    std::lock_guard hold(kept.mutex);
    if (kept.chunks.size() >= kSpareChunks) return false;
    kept.chunks.push_back(chunk);
    return true;
}

// Keeps a chunk while there is room for it; of larger mappings, keeps the
// larger of the spare one and this one. Unmaps what it does not keep.
void keep_spare(void* start, size_t size) {
    madvise(start, size, MADV_FREE);
    if (size == kLargeBytes && keep_chunk(start)) return;
    SpareMappings& kept = spares();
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

// A fresh mapping of `size` (a multiple of kLargeBytes) aligned to 2 MiB
// and offered huge pages; null when the system has no room.
void* map_aligned(size_t size) {
    // Map 2 MiB more than needed and unmap the ends, leaving an aligned run.
    void* mapped = mmap(nullptr, size + kLargeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargeBytes - 1) & ~uintptr_t{kLargeBytes - 1};
    if (aligned != start) munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kLargeBytes;
    if (end != aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // A hint: where huge pages are off, the buffer works with small ones.
    offer_huge_pages(reinterpret_cast<void*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
}

// Backs every page of `chunk` with memory by writing to it, a byte per
// page (where the chunk got a huge page, the first write backs it all).
// Faults taken one by one hold the process's address-space lock at most
// briefly, where a single populating call would hold it for the whole
// chunk and stall every thread that maps or unmaps meanwhile.
void fault_in(void* chunk) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    volatile char* bytes = static_cast<char*>(chunk);
    for (size_t at = 0; at < kLargeBytes; at += page) bytes[at] = 0;
}

// The thread that fills the kept chunks with fresh, faulted-in ones when
// an arena asks. A store that grows by a few hundred megabytes would
// otherwise fault in every page of its arena on the thread that appends to
// it, and on a virtual machine those faults can cost more than the copying
// they serve. Requests add up, and each whole chunk's worth asked for is
// faulted in once: an arena that asks after each flush for what that flush
// appended has, at the next flush, about that much ready, and the chunks
// kept ready follow the size of its flushes (a store that grows slowly keeps
// little ready). The thread starts on the first request and is stopped when
// the last database is dropped (library_threads.hpp), to start again on the
// next request; if it cannot start, chunks are faulted in where they are
// filled, as before. Around a fork it also holds the lock of the spare
// mappings, which its thread and every release of a large buffer take, so
// that the child finds it free.
class Prefaulter {
public:
    void want(size_t bytes) {
        std::lock_guard hold(mutex_);
        if (!started_) {
            started_ = true;
            auto thread = spawn_thread("vyk-prefault", [this] { run(); });
            if (!thread) return;
            thread_ = *std::move(thread);
        }
        if (!thread_.joinable()) return;
        owed_bytes_ = std::min(owed_bytes_ + bytes, kSpareChunks * kLargeBytes);
        if (owed_bytes_ >= kLargeBytes) wake_.notify_one();
    }

    // Ends and joins the thread; the next request starts a new one.
    void stop() {
        Thread stopped;
        {
            std::lock_guard hold(mutex_);
            stopping_ = true;
            stopped = std::move(thread_);
        }
        wake_.notify_all();
        if (stopped.joinable()) stopped.join();
        std::lock_guard hold(mutex_);
        stopping_ = false;
        started_ = false;
        owed_bytes_ = 0;
    }

    void lock_for_fork() {
        mutex_.lock();
        spares().mutex.lock();
    }

    void unlock_in_parent() {
        spares().mutex.unlock();
        mutex_.unlock();
    }

    // In the child of a fork, which has no prefault thread: forgets it, so
    // that the next request starts one, and releases the locks that
    // lock_for_fork took. The condition variable is made anew, as the old
    // one may count the missing thread among its waiters.
    void forget_in_child() {
        thread_.abandon();
        stopping_ = false;
        started_ = false;
        owed_bytes_ = 0;
        new (&wake_) std::condition_variable;
        spares().mutex.unlock();
        mutex_.unlock();
    }

private:
    void run() {
        for (;;) {
            size_t chunks = 0;
            {
                std::unique_lock hold(mutex_);
                wake_.wait(hold, [this] { return stopping_ || owed_bytes_ >= kLargeBytes; });
                if (stopping_) return;
                chunks = owed_bytes_ / kLargeBytes;
                owed_bytes_ -= chunks * kLargeBytes;
            }
            for (; chunks > 0; --chunks) {
                void* chunk = map_aligned(kLargeBytes);
                if (chunk == nullptr) break;
                fault_in(chunk);
                if (!keep_chunk(chunk)) {
                    munmap(chunk, kLargeBytes);
                    break;
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;   // a start was tried since the last stop
    bool stopping_ = false;
    Thread thread_;          // joinable while running
    size_t owed_bytes_ = 0;  // asked for and not yet faulted in
};

// Never destroyed: a database may be dropped during the process's exit.
Prefaulter& prefaulter() {
    static Prefaulter* const instance = [] {
        auto* made = new Prefaulter;
        register_library_threads({.stop = [made] { made->stop(); },
                                  .lock_for_fork = [made] { made->lock_for_fork(); },
                                  .unlock_in_parent = [made] { made->unlock_in_parent(); },
                                  .forget_in_child = [made] { made->forget_in_child(); }});
        return made;
    }();
    return *instance;
}

// Made while the library loads (library_threads.hpp): the prefaulter's fork
// handlers also hold the spares' lock, which any thread may hold, whether
// or not a prefault was ever asked for.
[[maybe_unused]] const SpareMappings& spares_made_at_load = spares();
[[maybe_unused]] const Prefaulter& prefaulter_made_at_load = prefaulter();

}  // namespace

void* allocate_buffer(size_t bytes) {
    if (bytes < kLargeBytes) {
        void* buffer = std::malloc(bytes == 0 ? 1 : bytes);
        if (buffer == nullptr) throw std::bad_alloc();
        return buffer;
    }
    const size_t size = mapped_size(bytes);
    if (void* reused = take_spare(size)) return reused;
    void* mapped = map_aligned(size);
    if (mapped == nullptr) throw std::bad_alloc();
    return mapped;
}

void prefault_chunks(size_t bytes) noexcept {
    // Only a help: a request that cannot be taken is dropped.
    try {
        prefaulter().want(bytes);
    } catch (...) {
    }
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
