// KeyHashSet: the 64-bit hashes of a cached SQL table's row keys, in one
// open-addressed table of cache-line buckets.
//
// It lets an append to a cache entry tell whether any appended key may
// already be among the entry's rows (an INSERT of an existing key replaces
// that row, which an append cannot show). Equal hashes count as equal keys:
// a collision only makes an append refuse, and the entry is then reloaded
// from storage, so the set never needs the keys themselves.
//
// A bucket is eight slots, one cache line; a slot holds hash + 1 (the
// largest hash stays itself), so that 0 marks an empty slot, and a bucket
// fills from its first slot. A hash goes to the first bucket with an empty
// slot from its home bucket on, wrapping at the end. Hashes are never
// removed, so a bucket once full stays full, and a search from the home
// bucket stops at the first bucket that is not full. The bucket count is
// any number (the home is a multiply-shift of the mixed hash), the table is
// at most 7/8 full and grows by a quarter at a time, so a hash takes 9 to 12
// bytes: about 10 MB for a million rows.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vyk {

class KeyHashSet {
public:
    static uint64_t hash(std::string_view key);

    // Adds `hash`; false when it was already present.
    bool insert(uint64_t hash);

    bool contains(uint64_t hash) const;

    size_t size() const { return size_; }

    // Makes room for `count` hashes in all without a rehash.
    void reserve(size_t count);

    uint64_t memory_size() const { return buckets_.size() * sizeof(Bucket); }

private:
    static constexpr size_t kBucketSlots = 8;
    struct alignas(64) Bucket {
        std::array<uint64_t, kBucketSlots> slots{};
    };

    static uint64_t slot_value(uint64_t hash) { return hash == UINT64_MAX ? hash : hash + 1; }
    // The most hashes `buckets` buckets take (7/8 of their slots).
    static size_t capacity(size_t buckets) { return buckets * (kBucketSlots - 1); }
    size_t home(uint64_t value) const;
    size_t next(size_t bucket) const { return bucket + 1 == buckets_.size() ? 0 : bucket + 1; }
    // Makes room for `count` hashes, growing by at least a quarter.
    void grow(size_t count);
    // Puts `value`, known to be absent, into the first free slot from its home.
    void place(uint64_t value);

    std::vector<Bucket> buckets_;
    size_t size_ = 0;
};

}  // namespace vyk
