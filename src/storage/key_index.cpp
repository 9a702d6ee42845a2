/*
 * Implements KeyIndex's probing over a zeroed slot array. slot_of walks from a key's home slot,
 * comparing tags and then arena keys. upsert and erase each change one slot. rebuild rehashes the
 * live slots into a fresh array and drops tombstones. Lookups and changes take the arena, since
 * keys are kept only there.
 */
#include "storage/key_index.hpp"

#include <xxhash.h>

#include <bit>
#include <span>
#include <utility>
#include <cstring>

#include "util/large_buffer.hpp"
#include "util/random.hpp"

namespace vyk {

namespace {

constexpr size_t kMinCapacity = 16;

// The smallest power of two that holds `entries` at a load of 3/4.
size_t capacity_for(size_t entries) { return std::bit_ceil(std::max(kMinCapacity, entries + entries / 3 + 1)); }

}  // namespace

KeyIndex::KeyIndex() : seed_(random_seed()) {}

void KeyIndex::FreeSlots::operator()(uint64_t* slots) const { free_buffer(slots, count * sizeof(uint64_t)); }

KeyIndex::Slots KeyIndex::new_slots(size_t count) {
    const size_t bytes = count * sizeof(uint64_t);
    auto* slots = static_cast<uint64_t*>(allocate_buffer(bytes));
    // kEmpty is 0, so zeroed bytes make every slot empty.
    std::memset(slots, 0, bytes);  // every slot empty
    return Slots(slots, FreeSlots{count});
}

uint64_t KeyIndex::hash(std::string_view key) const { return XXH3_64bits_withSeed(key.data(), key.size(), seed_); }

uint64_t KeyIndex::tagged(EntryRef ref, uint64_t hash) {
    // Taking the top 22 bits of the hash and forcing the low bit to 1 puts the tag at or above
    // 2^42. So a stored slot is never kEmpty or kRemoved.
    const uint64_t tag = (hash >> EntryArena::kRefBits) | 1;
    return (tag << EntryArena::kRefBits) | ref;
}

size_t KeyIndex::slot_of(const EntryArena& arena, std::string_view key, uint64_t hash) const {
    // Returning 0 here equals capacity_, so find reports the key as not found.
    if (capacity_ == 0) return 0;  // 0 is then the size: not found
    const size_t mask = capacity_ - 1;
    // With ref 0 this is the tag alone, compared against each slot with its ref bits masked off.
    // The home slot comes from the low hash bits and the tag from the high ones.
    const uint64_t tag = tagged(0, hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots_[i];
        // A probe ends only at an empty slot, which the 3/4 bound guarantees exists; tombstones
        // are stepped over.
        if (slot == kEmpty) return capacity_;
        if (slot != kRemoved && (slot & ~ref_of(~uint64_t{0})) == tag && arena.entry(ref_of(slot)).key == key)
            return i;
    }
}

std::optional<EntryRef> KeyIndex::find(const EntryArena& arena, std::string_view key, uint64_t hash) const {
    const size_t i = slot_of(arena, key, hash);
    if (i == capacity_) return std::nullopt;
    return ref_of(slots_[i]);
}

std::optional<EntryRef> KeyIndex::upsert(const EntryArena& arena, std::string_view key, uint64_t hash, EntryRef ref) {
    if (const size_t i = slot_of(arena, key, hash); i != capacity_) {
        const EntryRef previous = ref_of(slots_[i]);
        slots_[i] = tagged(ref, hash);
        return previous;
    }
    // The bound counts tombstones, but the new size counts live entries only. So an array clogged
    // with tombstones is rebuilt at its own size and cleared of them, and an empty index rebuilds
    // to 16 slots. Example: 16 slots with 12 used gives 13 * 4 = 52 > 48, which triggers a
    // rebuild.
    if ((used_ + 1) * 4 > capacity_ * 3) rebuild(arena, capacity_for(live_ + 1));
    const size_t mask = capacity_ - 1;
    size_t i = hash & mask;
    while (slots_[i] != kEmpty && slots_[i] != kRemoved) i = (i + 1) & mask;
    // Taking a tombstone reuses a slot already counted; only taking an empty slot raises used_.
    if (slots_[i] == kEmpty) ++used_;
    slots_[i] = tagged(ref, hash);
    ++live_;
    return std::nullopt;
}

std::optional<EntryRef> KeyIndex::erase(const EntryArena& arena, std::string_view key, uint64_t hash) {
    const size_t i = slot_of(arena, key, hash);
    if (i == capacity_) return std::nullopt;
    const EntryRef previous = ref_of(slots_[i]);
    // The slot becomes a tombstone, not empty, so probes for keys stored past this slot still go
    // on.
    slots_[i] = kRemoved;
    --live_;
    return previous;
}

void KeyIndex::reset(size_t entries) {
    // seed_ is kept, so hashes callers computed before stay valid.
    capacity_ = capacity_for(entries);
    slots_ = new_slots(capacity_);
    live_ = 0;
    used_ = 0;
}

void KeyIndex::rebuild(const EntryArena& arena, size_t capacity) {
    Slots old = std::exchange(slots_, new_slots(capacity));
    const size_t old_capacity = std::exchange(capacity_, capacity);
    const size_t mask = capacity - 1;
    for (uint64_t slot : std::span(old.get(), old_capacity)) {
        if (slot == kEmpty || slot == kRemoved) continue;
        // Slots hold only the high hash bits, so each key is hashed again from the arena to find
        // its new home; the slot value itself is copied unchanged.
        const uint64_t h = hash(arena.entry(ref_of(slot)).key);
        size_t i = h & mask;
        while (slots_[i] != kEmpty) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    // With tombstones dropped, only live entries are in use.
    used_ = live_;
}

}  // namespace vyk
