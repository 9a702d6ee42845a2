// The hand-written locks: SpinLock, WriterPreferringMutex and
// StripedSharedMutex. Each excludes writers from one another and from
// readers, wakes every waiter it parks, and the reader-writer locks let no
// new reader overtake a waiting writer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/deadline.hpp"
#include "util/spin_lock.hpp"
#include "util/striped_shared_mutex.hpp"
#include "util/writer_preferring_mutex.hpp"

namespace vyk {
namespace {

using vyk::testing::finish_within;

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// Two counters that a writer moves together; a reader that sees them apart
// has overlapped a writer.
struct Guarded {
    int first = 0;
    int second = 0;
};

template <class Lock>
class ExclusiveLockTest : public ::testing::Test {};
using ExclusiveLocks = ::testing::Types<SpinLock, WriterPreferringMutex, StripedSharedMutex>;
TYPED_TEST_SUITE(ExclusiveLockTest, ExclusiveLocks);

// Every thread's increments survive: no two holders ever overlap, and
// every thread that waited was let in (the run ends).
TYPED_TEST(ExclusiveLockTest, HoldersNeverOverlapAndEveryWaiterGetsIn) {
    TypeParam lock;
    Guarded guarded;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    finish_within("contending holders", [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    std::lock_guard hold(lock);
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    ++guarded.first;
                    ++guarded.second;
                    inside.fetch_sub(1);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    });
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(guarded.first, kThreads * kRounds);
    EXPECT_EQ(guarded.second, kThreads * kRounds);
}

template <class Lock>
class SharedLockTest : public ::testing::Test {};
using SharedLocks = ::testing::Types<WriterPreferringMutex, StripedSharedMutex>;
TYPED_TEST_SUITE(SharedLockTest, SharedLocks);

// Readers on several threads hold the lock together; none sees a writer's
// half-done change.
TYPED_TEST(SharedLockTest, ReadersShareAndNeverSeeAHalfWrite) {
    TypeParam lock;
    {
        std::shared_lock first(lock);
        std::thread([&] {
            std::shared_lock second(lock, std::try_to_lock);
            EXPECT_TRUE(second.owns_lock()) << "a second reader is let in beside the first";
        }).join();
        std::thread([&] { EXPECT_FALSE(std::unique_lock(lock, std::try_to_lock).owns_lock()); }).join();
    }
    Guarded guarded;
    std::atomic<int> torn{0};
    finish_within("readers beside writers", [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    if (t % 2 == 0) {
                        std::unique_lock hold(lock);
                        ++guarded.first;
                        ++guarded.second;
                    } else {
                        std::shared_lock hold(lock);
                        if (guarded.first != guarded.second) torn.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(guarded.first, kThreads / 2 * kRounds);
}

// Readers that keep the lock held between them, never all out at once,
// would starve a writer of a reader-preferring lock; here the writer gets
// in, and the readers go on after it.
TYPED_TEST(SharedLockTest, OverlappingReadersNeverStarveAWriter) {
    TypeParam lock;
    std::atomic<bool> written{false};
    std::atomic<int> reads_after_write{0};
    finish_within("a writer behind overlapping readers", [&] {
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&] {
                while (reads_after_write.load() < kThreads * 100) {
                    std::shared_lock hold(lock);
                    if (written) reads_after_write.fetch_add(1);
                    std::this_thread::yield();
                }
            });
        }
        std::thread writer([&] {
            std::unique_lock hold(lock);
            written = true;
        });
        writer.join();
        for (std::thread& reader : readers) reader.join();
    });
    EXPECT_TRUE(written.load());
}

// Once a writer waits, a new reader is refused (a reader keeps it waiting),
// and the writer is let in the moment the last reader inside leaves.
TEST(WriterPreferringMutexTest, AWaitingWriterShutsOutNewReaders) {
    WriterPreferringMutex lock;
    finish_within("a writer waiting on a reader", [&] {
        std::shared_lock reader(lock);
        std::atomic<bool> writer_in{false};
        std::thread writer([&] {
            std::unique_lock hold(lock);
            writer_in = true;
        });
        // The writer has queued once a new reader is refused; until then a
        // newcomer that got in leaves at once.
        bool refused = false;
        while (!refused) {
            std::thread([&] {
                std::shared_lock newcomer(lock, std::try_to_lock);
                refused = !newcomer.owns_lock();
            }).join();
        }
        EXPECT_FALSE(writer_in.load()) << "the writer waits for the reader inside";
        reader.unlock();
        writer.join();
        EXPECT_TRUE(writer_in.load());
        std::shared_lock after(lock, std::try_to_lock);
        EXPECT_TRUE(after.owns_lock()) << "readers are let in again once the writer left";
    });
}

// Readers and writers parked behind a writer are all woken when it leaves,
// round after round.
TYPED_TEST(SharedLockTest, EveryParkedWaiterWakes) {
    TypeParam lock;
    finish_within("waiters parked behind a writer", [&] {
        for (int round = 0; round < 200; ++round) {
            std::unique_lock held(lock);
            std::atomic<int> through{0};
            std::vector<std::thread> waiters;
            for (int t = 0; t < kThreads; ++t) {
                waiters.emplace_back([&, t] {
                    if (t % 2 == 0) {
                        std::shared_lock hold(lock);
                    } else {
                        std::unique_lock hold(lock);
                    }
                    through.fetch_add(1);
                });
            }
            std::this_thread::yield();
            EXPECT_EQ(through.load(), 0);
            held.unlock();
            for (std::thread& waiter : waiters) waiter.join();
            EXPECT_EQ(through.load(), kThreads);
        }
    });
}

}  // namespace
}  // namespace vyk
