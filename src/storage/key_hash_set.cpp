#include "storage/key_hash_set.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "util/hashing.hpp"

namespace vyk {

namespace {

constexpr size_t kMinSlots = 16;

// Spreads FNV-1a's output over the low bits that pick a slot.
uint64_t mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    return value;
}

}  // namespace

uint64_t KeyHashSet::hash(std::string_view key) { return fnv1a_64(key); }

size_t KeyHashSet::home(uint64_t value) const { return mix(value) & (slots_.size() - 1); }

bool KeyHashSet::contains(uint64_t hash) const {
    if (slots_.empty()) return false;
    const uint64_t value = slot_value(hash);
    for (size_t slot = home(value);; slot = (slot + 1) & (slots_.size() - 1)) {
        if (slots_[slot] == value) return true;
        if (slots_[slot] == 0) return false;
    }
}

bool KeyHashSet::insert(uint64_t hash) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max(kMinSlots, slots_.size() * 2));
    const uint64_t value = slot_value(hash);
    size_t slot = home(value);
    for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
        if (slots_[slot] == value) return false;
    }
    slots_[slot] = value;
    ++size_;
    return true;
}

void KeyHashSet::reserve(size_t count) {
    const size_t wanted = std::bit_ceil(std::max(kMinSlots, count * 2));
    if (wanted > slots_.size()) rehash(wanted);
}

void KeyHashSet::rehash(size_t slot_count) {
    std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(slot_count, 0));
    for (uint64_t value : old) {
        if (value == 0) continue;
        size_t slot = home(value);
        while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
        slots_[slot] = value;
    }
}

}  // namespace vyk
