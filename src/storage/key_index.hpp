// KeyIndex: a hash index from a table's keys to their entries in its
// EntryArena, so that a point read costs a probe or two instead of a walk
// down the ordered index.
//
// Open addressing with linear probing over a power-of-two array of 64-bit
// slots: 0 is empty, 1 is a removed entry (a tombstone that probes step
// over), and anything else is an EntryRef (42 bits) with 22 bits of the key's
// hash above it, never all zero, so most probes that meet another key are
// told apart without reading its bytes. Slots in use, tombstones included,
// stay at most 3/4 of the array; past that the index is rebuilt, doubled
// when live entries need it. Keys are hashed with XXH3 under a seed drawn per
// index, so the keys a host writes cannot pile up in one run of slots.
//
// The slot array is a buffer of util/large_buffer.hpp, which a large table
// fills without a page fault per 4 KiB. The index holds no lock: its
// owner's lock covers it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "storage/entry_arena.hpp"

namespace vyk {

class KeyIndex {
public:
    KeyIndex();

    uint64_t hash(std::string_view key) const;

    // The entry stored under `key`, whose hash is `hash`.
    std::optional<EntryRef> find(const EntryArena& arena, std::string_view key, uint64_t hash) const;

    // Points `key` at `ref`; answers the entry it pointed at before, if any.
    std::optional<EntryRef> upsert(const EntryArena& arena, std::string_view key, uint64_t hash, EntryRef ref);

    // Forgets `key`; answers the entry it pointed at, if any.
    std::optional<EntryRef> erase(const EntryArena& arena, std::string_view key, uint64_t hash);

    // Forgets everything and makes room for `entries` without a rebuild.
    void reset(size_t entries);

    size_t size() const { return live_; }

private:
    static constexpr uint64_t kEmpty = 0;
    static constexpr uint64_t kRemoved = 1;

    struct FreeSlots {
        size_t count;
        void operator()(uint64_t* slots) const;
    };
    using Slots = std::unique_ptr<uint64_t[], FreeSlots>;

    static Slots new_slots(size_t count);
    static uint64_t tagged(EntryRef ref, uint64_t hash);
    static EntryRef ref_of(uint64_t slot) { return slot & ((uint64_t{1} << EntryArena::kRefBits) - 1); }

    // The slot holding `key`, or the array's size when there is none.
    size_t slot_of(const EntryArena& arena, std::string_view key, uint64_t hash) const;
    void rebuild(const EntryArena& arena, size_t capacity);

    uint64_t seed_;
    Slots slots_{nullptr, FreeSlots{0}};
    size_t capacity_ = 0;
    size_t live_ = 0;
    size_t used_ = 0;  // live entries and tombstones
};

}  // namespace vyk
