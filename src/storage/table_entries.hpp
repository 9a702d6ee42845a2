// TableEntries: one table's entries in the write tier, an ordered concurrent
// map from key bytes to shared values in unsigned byte-wise key order.
//
// The map is a tbb::concurrent_map: inserts, lookups and iteration run in
// parallel without locks, and an iterator stays valid while others insert.
// Its erase cannot run beside other operations, so entries are never erased
// from it: a delete clears the entry's slot (a tombstone, which reads as
// absent and which a later put revives), and the flush replaces the whole
// map by one of the entries it did not move (`without_moved`), with the
// write tier's lock held exclusively. Every other operation runs under that
// lock held shared (see version_store.hpp), which is what keeps the map and
// the views handed out of it alive.
//
// A put stores the key and the value in one shared buffer; the map's key is
// a view into the buffer of the key's first put, which the key holds. Each
// slot's value is a slice of a buffer behind a spin lock held only to copy or
// swap the slice, so a reader keeps the value it got while a writer replaces
// it.
// (bench/write_tier_maps.cpp compares the map with a locked std::map and a
// lock-free skip list.)
#pragma once

#include <oneapi/tbb/concurrent_map.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"
#include "util/spin_lock.hpp"

namespace vyk {

class TableEntries {
public:
    // Inserts the pair, replacing the value of an equal key.
    void put(std::string_view key, std::string_view value);

    // Clears the key; answers whether it held a value.
    bool erase(std::string_view key);

    std::optional<ByteSlice> get(std::string_view key) const;

    // The number of keys holding a value; counted, so it costs a walk.
    size_t size() const;

    // The entries holding a value, in key order. Their keys view the map's
    // own, valid until the map is replaced.
    std::vector<SharedEntry> snapshot() const;

    // A map of the entries that no longer hold the value `moved` gave for
    // them: written again, or never moved; null when there are none.
    // `dropped` counts the moved entries left out.
    std::unique_ptr<TableEntries> without_moved(std::span<const SharedEntry> moved, size_t& dropped) const;

    // Calls fn(std::string_view key, const StoredValue& value) for each entry
    // whose key is at least `from`, in key order, until fn answers false.
    // Entries written meanwhile may or may not be visited.
    template <class Fn>
    void for_each_from(std::string_view from, Fn&& fn) const {
        for (auto it = map_.lower_bound(from); it != map_.end(); ++it) {
            std::optional<ByteSlice> value = it->second.load();
            if (!value) continue;
            if (!fn(it->first.bytes, StoredValue{value->bytes, &value->owner})) return;
        }
    }

private:
    // A key of the map: a view into the buffer that `owner` keeps.
    struct Key {
        std::shared_ptr<const void> owner;
        std::string_view bytes;
    };
    struct KeyLess {
        using is_transparent = void;
        static std::string_view view(std::string_view key) { return key; }
        static std::string_view view(const Key& key) { return key.bytes; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return ByteLess{}(view(a), view(b));
        }
    };

    class Slot {
    public:
        explicit Slot(std::optional<ByteSlice> value) : value_(std::move(value)) {}

        std::optional<ByteSlice> load() const {
            std::lock_guard guard(lock_);
            return value_;
        }

        // Stores `value` and answers the previous one.
        std::optional<ByteSlice> exchange(std::optional<ByteSlice> value) {
            std::lock_guard guard(lock_);
            value_.swap(value);
            return value;
        }

    private:
        mutable SpinLock lock_;
        std::optional<ByteSlice> value_;
    };

    using Map = tbb::concurrent_map<Key, Slot, KeyLess>;

    Map map_;
};

}  // namespace vyk
