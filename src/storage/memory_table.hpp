// MemoryTable: one table of the in-memory write-optimized store.
//
// Entries live in an EntryArena. Two indexes point into it:
//  - the ordered index, a list of leaves in key order, each a sorted array of
//    up to kLeafCapacity slots of (the key's first 8 bytes, big-endian and
//    zero-padded; the EntryRef). Prefixes order like their keys (a smaller
//    prefix means a smaller key), so searches read a key's bytes only on a
//    tie. Beside the leaves a dense array of each leaf's first prefix serves
//    the binary search for a leaf. No leaf is empty.
//  - a KeyIndex from key to entry, for point reads.
// A batch of sorted entries (what a flush brings) is merged into the leaves
// in one pass: each leaf takes the entries that fall before the next leaf's
// first key, and one that overflows splits into leaves filled to 3/4.
//
// Values that open with an Arrow IPC message (stored SQL rows, mostly) are
// kept as deltas from the table's template of that message
// (stream_templates.hpp), which a read expands: get answers a buffer of its
// own for such a value, and a visit hands it out expanded into a buffer
// that lasts for the call, without an owner (StoredValue::share() copies
// it). Every other value is kept and handed out as it is.
//
// A replaced or removed entry leaves dead bytes in the arena. Once they
// outweigh the live ones (and pass kCompactMinBytes), the live entries are
// copied in key order into a new arena and both indexes are rebuilt over it,
// so memory follows what the table holds, however many writes it has seen.
//
// Every operation holds the table's own lock: shared for reads, exclusive
// for writes. A reader keeps a value beyond that hold through its chunk's
// shared reference (ByteSlice), never by copying it under the lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/entry_arena.hpp"
#include "storage/key_index.hpp"
#include "storage/kv_pair.hpp"
#include "storage/stream_templates.hpp"
#include "util/bytes.hpp"
#include "util/writer_preferring_mutex.hpp"

namespace vyk {

class MemoryTable {
public:
    static constexpr size_t kLeafCapacity = 128;
    static constexpr size_t kCompactMinBytes = size_t{1} << 20;

    // Stores the pair, replacing the value of an equal key.
    void insert(std::string_view key, std::string_view value);

    // Stores the entries under one hold of the lock; a later entry replaces
    // an earlier one of the same key. Sorted, distinct keys (what a flush
    // brings) go straight in; others are sorted first.
    void insert_all(std::span<const SharedEntry> entries);

    // Removes the key; answers whether it was there. With `only_if`, only
    // while the key holds exactly those bytes.
    bool erase(std::string_view key, std::optional<std::string_view> only_if = std::nullopt);

    std::optional<ByteSlice> get(std::string_view key) const;

    uint64_t size() const;

    // The bytes of the keys and values held, as a scan hands them out.
    uint64_t payload_bytes() const;

    // Arena bytes held, dead ones included, and the templates' bytes.
    size_t bytes_held() const;

    // Calls fn(std::string_view key, const StoredValue& value) for each entry
    // whose key is at least `from`, in key order, until fn answers false.
    // Runs under the shared lock: fn must not touch the table.
    template <class Fn>
    void visit_from(std::string_view from, Fn&& fn) const {
        std::shared_lock hold(mutex_);
        if (leaves_.empty()) return;
        size_t leaf = leaf_for(from);
        size_t slot = lower_bound(*leaves_[leaf], leaves_[leaf]->count, from, key_prefix(from));
        std::string expanded;
        for (; leaf < leaves_.size(); ++leaf, slot = 0) {
            const Leaf& current = *leaves_[leaf];
            for (; slot < current.count; ++slot) {
                const EntryRef ref = current.slots[slot].ref;
                const EntryBytes entry = arena_.entry(ref);
                if (entry.delta) {
                    templates_.decode(entry.value, expanded);
                    if (!fn(entry.key, StoredValue{expanded, nullptr})) return;
                } else if (!fn(entry.key, StoredValue{entry.value, &arena_.owner(ref)})) {
                    return;
                }
            }
        }
    }

private:
    struct Slot {
        uint64_t prefix;
        EntryRef ref;
    };
    struct Leaf {
        uint32_t count = 0;
        std::array<Slot, kLeafCapacity> slots;
    };
    // An entry on its way into the leaves.
    struct Incoming {
        std::string_view key;
        uint64_t prefix;
        EntryRef ref;
        bool replaces = false;  // its key is in the leaves already
    };

    // True when `key` (with prefix `prefix`) sorts before the slot's key.
    bool before(std::string_view key, uint64_t prefix, const Slot& slot) const;
    bool same_key(std::string_view key, uint64_t prefix, const Slot& slot) const;
    // The last leaf whose first key is at most `key`; the first leaf when
    // none is. Call only with leaves present.
    size_t leaf_for(std::string_view key) const;
    // The first of the leaf's first `count` slots whose key is at least
    // `key`; `count` when there is none.
    size_t lower_bound(const Leaf& leaf, size_t count, std::string_view key, uint64_t prefix) const;

    // The length of the value the entry holds or stands for.
    static size_t value_size(const EntryBytes& entry);

    // Called with the lock held exclusively.
    EntryRef store(std::string_view key, std::string_view value, uint64_t hash);
    void merge_into_leaves(std::span<const Incoming> incoming);
    // Merges the entries into the leaf in place, from its end down;
    // `added` of them are new keys, and the leaf has room for them.
    void merge_in_place(Leaf& leaf, std::span<const Incoming> entries, size_t added) const;
    void append_leaves(std::vector<std::unique_ptr<Leaf>>& out, std::span<const Slot> slots) const;
    void index_first_prefixes();
    void forget(EntryRef ref);
    void compact_if_worthwhile();

    mutable WriterPreferringMutex mutex_;
    EntryArena arena_;
    StreamTemplates templates_;
    std::string delta_;  // store's working buffer
    KeyIndex index_;
    std::vector<std::unique_ptr<Leaf>> leaves_;
    std::vector<uint64_t> first_prefixes_;
    size_t live_bytes_ = 0;
    size_t dead_bytes_ = 0;
    uint64_t payload_bytes_ = 0;
};

}  // namespace vyk
