// TableEntries: one table's entries in the write tier, an ordered concurrent
// map from key bytes to shared values in unsigned byte-wise key order.
//
// The map is a tbb::concurrent_map: inserts, lookups and iteration run in
// parallel without locks, and an iterator stays valid while others insert.
// That map cannot erase concurrently, so erasing takes `erase_mutex_`
// exclusively while every other operation holds it shared: readers and
// writers never block each other, only a delete waits for them (and they for
// it). Each entry's value is an atomic shared pointer, so an insert that
// replaces a value never disturbs a reader that already holds the old one.
// (bench/write_tier_maps.cpp compares this choice with a locked std::map and
// a lock-free skip list.)
#pragma once

#include <oneapi/tbb/concurrent_map.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <span>
#include <string_view>

#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"

namespace vyk {

class TableEntries {
public:
    // Inserts the pair, replacing the value of an equal key.
    void put(std::string_view key, SharedBytes value);

    // Removes the key; answers whether an entry was removed.
    bool erase(std::string_view key);

    // Removes each entry that still holds exactly the value given with it (the
    // same shared object), under one exclusive hold; an entry rewritten since
    // stays. Answers how many were removed.
    size_t erase_unchanged(std::span<const SharedEntry> entries);

    // The value under `key`; null when absent.
    SharedBytes get(std::string_view key) const;

    size_t size() const;

    // Calls fn(const std::string& key, const SharedBytes& value) for each
    // entry whose key is at least `from`, in key order, until fn answers
    // false. Entries inserted meanwhile may or may not be visited; deletes
    // wait until the walk ends.
    template <class Fn>
    void for_each_from(std::string_view from, Fn&& fn) const {
        std::shared_lock lock(erase_mutex_);
        for (auto it = map_.lower_bound(from); it != map_.end(); ++it) {
            if (!fn(it->first, it->second.value.load())) return;
        }
    }

    template <class Fn>
    void for_each(Fn&& fn) const {
        for_each_from(std::string_view{}, std::forward<Fn>(fn));
    }

private:
    struct Slot {
        std::atomic<SharedBytes> value;
        explicit Slot(SharedBytes v) : value(std::move(v)) {}
    };

    mutable std::shared_mutex erase_mutex_;
    tbb::concurrent_map<std::string, Slot, ByteLess> map_;
};

}  // namespace vyk
