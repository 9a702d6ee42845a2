// WriterPreferringMutex: a reader-writer lock that lets no new reader in
// while a writer waits, so a steady stream of readers cannot starve a writer:
// once the readers inside have left, the writer has its turn. (std::shared_mutex
// on glibc prefers readers; a writer behind many overlapping readers may wait
// for ever.)
//
// It is glibc's pthread rwlock of the kind
// PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP. As that name says, a thread
// must not take it shared a second time while it holds it shared: a writer
// waiting between the two would wait for the first hold, which waits for it.
// It meets the SharedMutex requirements, so std::unique_lock and
// std::shared_lock take it.
#pragma once

#include <pthread.h>

namespace vyk {

class WriterPreferringMutex {
public:
    WriterPreferringMutex();
    ~WriterPreferringMutex();
    WriterPreferringMutex(const WriterPreferringMutex&) = delete;
    WriterPreferringMutex& operator=(const WriterPreferringMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t rwlock_;
};

}  // namespace vyk
