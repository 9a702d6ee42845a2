// TableEntries: one table's entries in the write tier, ordered concurrent
// maps from key bytes to shared values in unsigned byte-wise key order.
//
// Writes go to the active map, tbb's concurrent skip list (see Map):
// inserts, lookups and iteration run in parallel without locks, and an
// iterator stays valid while others insert. Its erase cannot run beside
// other operations, so entries are never erased from it: a delete clears
// the entry's slot (a tombstone, which reads as absent and which a later
// put revives).
//
// A flush first freezes the active map (freeze: it becomes the frozen map
// and an empty one takes its place), stores the frozen map's entries and
// then drops it. Readers see both maps, the active one winning on equal
// keys, so an entry is visible throughout: in the active map, then in the
// frozen one, then in the store. Writers meanwhile fill the new active map
// and never wait for the flush. Only the flush changes the frozen map, and
// deletes, which could clear its slots, do not run during a flush (the flush
// gate, version_store.hpp), so what the flush stores is what it drops. The
// one exception is garbage collection's erase_exact, which may clear a
// frozen slot of a version that no reader needs: the flush then stores that
// version or not, and either answers every read the same.
//
// freeze, unfreeze and detach_frozen run with the write tier's lock held
// exclusively; everything else with it held shared (version_store.hpp). That
// lock is what keeps the maps, and the views handed out of them, alive.
//
// A put stores the key and the value in one shared buffer (put_shared: in a
// buffer that the caller filled, maybe with many entries); the map's key is
// a view into the buffer of the key's first put, which the key holds, and
// its first eight bytes inline (big-endian, zero-padded), so that most
// comparisons of a search settle inside the map's nodes without reading the
// key's buffer. A put is one search: it inserts, and only when the key is
// already there does it replace that entry's value. Each
// slot's value is a slice of a buffer behind a spin lock held only to copy or
// swap the slice, so a reader keeps the value it got while a writer replaces
// it.
// (bench/write_tier_maps.cpp compares the map with a locked std::map and a
// lock-free skip list.)
#pragma once

#include <oneapi/tbb/concurrent_map.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"
#include "util/spin_lock.hpp"
#include "util/striped_counter.hpp"

namespace vyk {

// A buffer of `size` bytes for entries of the write tier (put_shared).
std::shared_ptr<char[]> entry_buffer(size_t size);

class TableEntries {
public:
    TableEntries();
    ~TableEntries();

    // Inserts the pair, replacing the value of an equal key.
    void put(std::string_view key, std::string_view value);

    // put without a copy: `key` and `value` lie in the bytes that `owner`
    // keeps, which the entry then shares (one buffer for many entries).
    void put_shared(std::string_view key, const std::shared_ptr<const void>& owner, std::string_view value);

    // Clears the key; answers whether it held a value.
    bool erase(std::string_view key);

    // Clears each of the key's slots (active and frozen) that holds exactly
    // the bytes `value`, and no other: a value written since stays. Answers
    // whether one did.
    bool erase_exact(std::string_view key, std::string_view value);

    std::optional<ByteSlice> get(std::string_view key) const;

    // The number of keys holding a value: kept as writes go while no flush
    // runs, and counted by a walk while a frozen map exists (a key may then
    // hold a value in both maps).
    size_t size() const;

    // Calls fn(std::string_view key, const StoredValue& value) for each entry
    // whose key is at least `from`, in key order, until fn answers false.
    // Entries written meanwhile may or may not be visited.
    template <class Fn>
    void for_each_from(std::string_view from, Fn&& fn) const;

    // The flush's steps (see the file comment). freeze() keeps a frozen map
    // that is still there (an unfreeze that threw). frozen_entries() are the
    // frozen map's live entries in key order, their keys views of the map's
    // own. unfreeze() puts the frozen entries back under the active map, for
    // a flush that could not store them; detach_frozen() takes the frozen
    // map out of the table and answers its owner. Once the write tier's lock
    // that it ran under is released, no reader can reach the map, so the
    // owner may be released without the lock.
    void freeze();
    std::vector<SharedEntry> frozen_entries() const;
    void unfreeze();
    std::shared_ptr<const void> detach_frozen();

    // True when neither map holds a value.
    bool empty() const;

    // True while a frozen map is out: a flush is storing it, or one that
    // failed could not put it back.
    bool has_frozen() const { return frozen_ != nullptr; }

private:
    // A key being looked for.
    struct Probe {
        explicit Probe(std::string_view key) : bytes(key), prefix(key_prefix(key)) {}
        std::string_view bytes;
        uint64_t prefix;
    };
    // A key of a map: a view into the buffer that `owner` keeps.
    struct Key {
        Key(std::shared_ptr<const void> owner, std::string_view key)
            : owner(std::move(owner)), bytes(key), prefix(key_prefix(key)) {}
        std::shared_ptr<const void> owner;
        std::string_view bytes;
        uint64_t prefix;
    };
    struct KeyLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            // Equal prefixes: the first min(size, 8) bytes of both are equal.
            if (a.bytes.size() <= sizeof a.prefix && b.bytes.size() <= sizeof b.prefix) {
                return a.bytes.size() < b.bytes.size();
            }
            return ByteLess{}(a.bytes, b.bytes);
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

        // Clears the slot when it holds exactly the bytes `value`; answers
        // whether it did. The cleared value is released outside the lock.
        bool clear_if_holds(std::string_view value) {
            std::optional<ByteSlice> cleared;
            {
                std::lock_guard guard(lock_);
                if (!value_ || value_->bytes != value) return false;
                value_.swap(cleared);
            }
            return true;
        }

    private:
        mutable SpinLock lock_;
        std::optional<ByteSlice> value_;
    };

    // The map is the skip list under tbb::concurrent_map with two parts of
    // our own, so that it calls nothing of tbb's runtime: nodes come from
    // the standard allocator, and their heights from LevelGenerator. tbb's
    // own parts (tbb_allocator for the nodes; for the heights, a generator
    // per thread in storage that the runtime allocates) take memory from
    // tbb's scalable allocator, which holds none of its locks across a fork:
    // a child forked while a parent thread held one would wait for ever in
    // its first put.
    struct LevelGenerator {
        static constexpr size_t max_level = 32;
        // A height from 1 to 30, each half as likely as the one below it.
        size_t operator()() const;
    };
    using SkipList = tbb::detail::d2::concurrent_skip_list<tbb::detail::d2::map_traits<
        Key, Slot, KeyLess, LevelGenerator, std::allocator<std::pair<const Key, Slot>>, false>>;
    // The skip list keeps its types for the maps that derive from it.
    struct Map : SkipList {
        using const_iterator = SkipList::const_iterator;
    };

    // Runs clear(Slot&) on the key's slot in each map; answers whether one
    // held a value that it cleared.
    template <class Clear>
    bool clear_slots(std::string_view key, Clear&& clear) {
        bool cleared = false;
        const Probe probe(key);
        if (auto it = active_->find(probe); it != active_->end() && clear(it->second)) {
            active_live_.subtract(1);
            cleared = true;
        }
        if (!frozen_) return cleared;
        if (auto it = frozen_->find(probe); it != frozen_->end() && clear(it->second)) cleared = true;
        return cleared;
    }

    std::unique_ptr<Map> active_;
    std::unique_ptr<Map> frozen_;
    // The active map's slots that hold a value; striped, as every put of
    // every writer counts itself.
    StripedCounter active_live_;
};

template <class Fn>
void TableEntries::for_each_from(std::string_view from, Fn&& fn) const {
    const Probe start(from);
    auto a = active_->lower_bound(start);
    typename Map::const_iterator f;
    if (frozen_) f = frozen_->lower_bound(start);
    const auto frozen_end = [&] { return !frozen_ || f == frozen_->cend(); };
    while (a != active_->cend() || !frozen_end()) {
        // The smaller key comes first; on equal keys the active map's entry
        // stands for both.
        const bool take_active = frozen_end() || (a != active_->cend() && !ByteLess{}(f->first.bytes, a->first.bytes));
        const bool both = take_active && !frozen_end() && f->first.bytes == a->first.bytes;
        const auto& [key, slot] = take_active ? *a : *f;
        std::optional<ByteSlice> value = slot.load();
        if (take_active) ++a;
        if (!take_active || both) ++f;
        if (!value) continue;
        if (!fn(key.bytes, StoredValue{value->bytes, &value->owner})) return;
    }
}

}  // namespace vyk
