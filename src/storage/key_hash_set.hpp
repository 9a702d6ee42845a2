// KeyHashSet: the 64-bit hashes of a cached SQL table's row keys, in one
// open-addressed table with linear probing.
//
// It lets an append to a cache entry tell whether any appended key may
// already be among the entry's rows (an INSERT of an existing key replaces
// that row, which an append cannot show). Equal hashes count as equal keys:
// a collision only makes an append refuse, and the entry is then reloaded
// from storage, so the set never needs the keys themselves.
//
// A slot holds hash + 1 (the largest hash stays itself), so that 0 marks an
// empty slot; the table is a power of two in size and at most half full.
#pragma once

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

    uint64_t memory_size() const { return slots_.size() * sizeof(uint64_t); }

private:
    static uint64_t slot_value(uint64_t hash) { return hash == UINT64_MAX ? hash : hash + 1; }
    size_t home(uint64_t value) const;
    void rehash(size_t slot_count);

    std::vector<uint64_t> slots_;
    size_t size_ = 0;
};

}  // namespace vyk
