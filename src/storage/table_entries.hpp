// TableEntries: one table's entries in the write tier, an ordered concurrent
// map from key bytes to shared values in unsigned byte-wise key order.
//
// The map is a tbb::concurrent_map: inserts, lookups and iteration run in
// parallel without locks, and an iterator stays valid while others insert.
// Its erase, however, cannot run beside other operations and walks the lowest
// level of the list from its head, so it costs time in proportion to the
// table's size. Entries are therefore never erased one by one:
//  - a delete clears the entry's slot (a tombstone); a cleared slot reads as
//    absent and a later put revives it;
//  - the flush, which takes entries out of the tier, clears the slots it moved
//    and then rebuilds the map without any tombstone, once, under an
//    exclusive hold of `rebuild_mutex_` (every other operation holds it
//    shared, so readers and writers never block each other).
// Each slot's value is a shared pointer behind a spin lock held only to copy
// or swap the pointer, so a reader keeps the value it got while a writer
// replaces it. `live_` counts the slots holding a value.
// (bench/write_tier_maps.cpp compares the map with a locked std::map and a
// lock-free skip list.)
#pragma once

#include <oneapi/tbb/concurrent_map.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"
#include "util/spin_lock.hpp"

namespace vyk {

class TableEntries {
public:
    // Inserts the pair, replacing the value of an equal key.
    void put(std::string_view key, SharedBytes value);

    // Removes the key; answers whether an entry was removed.
    bool erase(std::string_view key);

    // Removes each entry that still holds exactly the value given with it (the
    // same shared object); an entry rewritten since stays. Answers how many
    // were removed.
    size_t erase_unchanged(std::span<const SharedEntry> entries);

    // The value under `key`; null when absent.
    SharedBytes get(std::string_view key) const;

    // The number of entries (deleted ones excluded).
    size_t size() const { return live_.load(); }

    // Calls fn(const std::string& key, const SharedBytes& value) for each
    // entry whose key is at least `from`, in key order, until fn answers
    // false. Entries written meanwhile may or may not be visited.
    template <class Fn>
    void for_each_from(std::string_view from, Fn&& fn) const {
        std::shared_lock hold(rebuild_mutex_);
        for (auto it = map_.lower_bound(from); it != map_.end(); ++it) {
            SharedBytes value = it->second.load();
            if (value == nullptr) continue;
            if (!fn(it->first, value)) return;
        }
    }

    template <class Fn>
    void for_each(Fn&& fn) const {
        for_each_from(std::string_view{}, std::forward<Fn>(fn));
    }

private:
    class Slot {
    public:
        explicit Slot(SharedBytes value) : value_(std::move(value)) {}

        SharedBytes load() const {
            std::lock_guard guard(lock_);
            return value_;
        }

        // Stores `value` and answers the previous one.
        SharedBytes exchange(SharedBytes value) {
            std::lock_guard guard(lock_);
            value_.swap(value);
            return value;
        }

        // Clears the slot when it holds exactly `expected`.
        bool clear_if(const SharedBytes& expected) {
            SharedBytes old;
            std::lock_guard guard(lock_);
            if (value_ == nullptr || value_ != expected) return false;
            old.swap(value_);
            return true;
        }

    private:
        mutable SpinLock lock_;
        SharedBytes value_;
    };

    using Map = tbb::concurrent_map<std::string, Slot, ByteLess>;

    void drop_tombstones();

    mutable std::shared_mutex rebuild_mutex_;
    Map map_;
    std::atomic<size_t> live_{0};
};

}  // namespace vyk
