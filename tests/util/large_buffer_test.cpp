#include "util/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/fork_beside.hpp"

namespace vyk {
namespace {

// True when every page of the buffer is in memory, which a fresh mapping's
// pages are not before their first touch.
bool resident(void* buffer, size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (mincore(buffer, bytes, pages.data()) != 0) return false;
    for (unsigned char p : pages)
        if ((p & 1) == 0) return false;
    return true;
}

// Released 2 MiB buffers come back, pages still mapped, to the next
// allocations of that size, up to a bound; the rest are unmapped. Every
// buffer handed out is whole and writable.
TEST(LargeBufferTest, ReleasedChunksAreReusedUpToABound) {
    constexpr size_t kReleased = 40;
    std::vector<void*> released;
    for (size_t i = 0; i < kReleased; ++i) released.push_back(allocate_buffer(kLargeBytes));
    for (void* buffer : released) std::memset(buffer, 1, kLargeBytes);
    for (void* buffer : released) free_buffer(buffer, kLargeBytes);

    std::vector<void*> again;
    size_t reused = 0;
    for (size_t i = 0; i < kReleased; ++i) {
        again.push_back(allocate_buffer(kLargeBytes));
        if (resident(again.back(), kLargeBytes)) ++reused;
    }
    EXPECT_GT(reused, 1u);
    EXPECT_LT(reused, kReleased) << "the spares are bounded";
    for (void* buffer : again) {
        std::memset(buffer, 2, kLargeBytes);
        EXPECT_EQ(static_cast<unsigned char*>(buffer)[kLargeBytes - 1], 2);
    }
    for (void* buffer : again) free_buffer(buffer, kLargeBytes);
}

// Chunks asked for ahead come faulted in: once the prefault thread has had
// its turn, the next 2 MiB buffer handed out is resident before anyone
// touched it. Every buffer is whole and writable.
TEST(LargeBufferTest, ChunksAskedForAheadComeFaultedIn) {
    // Take every kept chunk first, so that a resident one can only be new.
    std::vector<void*> taken;
    for (int i = 0; i < 40; ++i) taken.push_back(allocate_buffer(kLargeBytes));
    prefault_chunks(4 * kLargeBytes);
    bool ahead = false;
    // The thread runs on its own schedule: give it up to a minute.
    for (int wait = 0; wait < 600 && !ahead; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        taken.push_back(allocate_buffer(kLargeBytes));
        ahead = resident(taken.back(), kLargeBytes);
    }
    EXPECT_TRUE(ahead);
    for (void* chunk : taken) {
        std::memset(chunk, 3, kLargeBytes);
        EXPECT_EQ(static_cast<unsigned char*>(chunk)[kLargeBytes - 1], 3);
    }
    for (void* chunk : taken) free_buffer(chunk, kLargeBytes);
}

int take_and_release_a_chunk() {
    void* chunk = allocate_buffer(kLargeBytes);
    std::memset(chunk, 4, kLargeBytes);
    free_buffer(chunk, kLargeBytes);
    return 0;
}

// The kept mappings are the process's, under one lock that every release
// and every large allocation takes: a child forked while another thread
// allocates and releases large buffers gets and releases one of its own.
// (The churn cuts a kept mapping to a smaller request, which unmaps its
// tail under the lock.)
TEST(LargeBufferTest, AChildForkedBesideReleasesGetsBuffers) {
    if (const char* why = vyk::testing::fork_beside_unsupported()) GTEST_SKIP() << why;
    const auto churn = [] {
        free_buffer(allocate_buffer(4 * kLargeBytes), 4 * kLargeBytes);
        free_buffer(allocate_buffer(2 * kLargeBytes), 2 * kLargeBytes);
    };
    EXPECT_EQ(vyk::testing::child_failure_beside(churn, take_and_release_a_chunk, 200), "");
}

}  // namespace
}  // namespace vyk
