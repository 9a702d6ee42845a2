/*
 * Implements KeyHashSet's bucketed probing. contains and place walk buckets from the
 * multiply-shift home. insert checks presence and room before placing. grow rebuilds into a larger
 * bucket array by placing every stored value again.
 */
#include "storage/key_hash_set.hpp"

#include <algorithm>
#include <utility>

#include "util/hashing.hpp"

namespace vyk {

namespace {

constexpr size_t kMinBuckets = 2;

// Spreads FNV-1a's output over the high bits that pick a bucket.
uint64_t mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    return value;
}

}  // namespace

uint64_t KeyHashSet::hash(std::string_view key) { return fnv1a_64(key); }

size_t KeyHashSet::home(uint64_t value) const {
    // The high 64 bits of the mixed value times the bucket count give a bucket in [0, count) for
    // any count. Example: a mixed value near 2^63 with 10 buckets lands in bucket 5.
    return static_cast<size_t>((static_cast<unsigned __int128>(mix(value)) * buckets_.size()) >> 64);
}

bool KeyHashSet::contains(uint64_t hash) const {
    // Before the first insert there are no buckets to probe.
    if (buckets_.empty()) return false;
    const uint64_t value = slot_value(hash);
    for (size_t bucket = home(value);; bucket = next(bucket)) {
        for (uint64_t slot : buckets_[bucket].slots) {
            if (slot == value) return true;
            // Buckets fill in slot order and never lose a value, so an empty slot means the value
            // is absent. At most 7 of every 8 slots are used, so an empty one exists and the loop
            // ends.
            if (slot == 0) return false;
        }
    }
}

bool KeyHashSet::insert(uint64_t hash) {
    if (contains(hash)) return false;
    // Growing first guarantees that place finds a free slot.
    if (size_ + 1 > capacity(buckets_.size())) grow(size_ + 1);
    place(slot_value(hash));
    ++size_;
    return true;
}

void KeyHashSet::reserve(size_t count) {
    if (count > capacity(buckets_.size())) grow(count);
}

void KeyHashSet::place(uint64_t value) {
    for (size_t bucket = home(value);; bucket = next(bucket)) {
        for (uint64_t& slot : buckets_[bucket].slots) {
            if (slot == 0) {
                slot = value;
                return;
            }
        }
    }
}

void KeyHashSet::grow(size_t count) {
    // Example: reserve(1000) on an empty set takes 1000 / 7 + 1 = 143 buckets, room for 1001. A
    // set of 100 buckets grows to at least 125.
    const size_t buckets =
        std::max({kMinBuckets, buckets_.size() + buckets_.size() / 4, count / (kBucketSlots - 1) + 1});
    std::vector<Bucket> old = std::exchange(buckets_, std::vector<Bucket>(buckets));
    for (const Bucket& bucket : old) {
        for (uint64_t value : bucket.slots) {
            // The first empty slot ends a bucket's values.
            if (value == 0) break;
            // place uses the new bucket count, so each value may land in a different home.
            place(value);
        }
    }
}

}  // namespace vyk
