/*
 * Keeps one table's entries in memory in key order. Their bytes go into an EntryArena, a KeyIndex
 * maps each key to its entry for point reads, and a sorted array of leaves holds (prefix, ref)
 * slots for ordered walks. first_prefixes_ mirrors each leaf's first prefix, so a leaf can be
 * found without reading it. Values may be stored as deltas through templates_, and reads expand
 * them. Every change holds mutex_ exclusively and updates the arena and index through store, then
 * the leaves; reads hold it shared.
 */
#include "storage/memory_table.hpp"

#include <algorithm>
#include <cstring>

namespace vyk {

namespace {

// Leaves built from a run of slots are filled to 3/4, leaving room for the
// inserts that land between their keys later.
constexpr size_t kLeafFill = MemoryTable::kLeafCapacity * 3 / 4;

}  // namespace

bool MemoryTable::before(std::string_view key, uint64_t prefix, const Slot& slot) const {
    // A differing prefix settles the order, so arena bytes are read only when prefixes are equal.
    // This needs key_prefix to order keys as their bytes do.
    if (prefix != slot.prefix) return prefix < slot.prefix;
    return ByteLess{}(key, arena_.entry(slot.ref).key);
}

bool MemoryTable::same_key(std::string_view key, uint64_t prefix, const Slot& slot) const {
    // Equal prefixes are checked first, so most unequal keys are rejected without reading the
    // arena.
    return prefix == slot.prefix && arena_.entry(slot.ref).key == key;
}

size_t MemoryTable::leaf_for(std::string_view key) const {
    const uint64_t prefix = key_prefix(key);
    // Finds the first leaf whose first key is above `key`.
    size_t low = 0;
    size_t high = leaves_.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const bool key_first = prefix != first_prefixes_[middle] ? prefix < first_prefixes_[middle]
                                                                  : before(key, prefix, leaves_[middle]->slots[0]);
        if (key_first) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    // Example: with leaves starting at "b", "f" and "m", key "g" first meets "m" at index 2 and
    // lands in leaf 1. A key below "b" ends with low 0 and still lands in leaf 0, where it becomes
    // the first key.
    return low == 0 ? 0 : low - 1;
}

// Answers the first of the leaf's first `count` slots whose key is not below `key`. This is the
// key's own slot when the key is present, and the insertion point otherwise.
size_t MemoryTable::lower_bound(const Leaf& leaf, size_t count, std::string_view key, uint64_t prefix) const {
    size_t low = 0;
    size_t high = count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const Slot& slot = leaf.slots[middle];
        const bool slot_first = slot.prefix != prefix ? slot.prefix < prefix
                                                      : ByteLess{}(arena_.entry(slot.ref).key, key);
        if (slot_first) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

size_t MemoryTable::value_size(const EntryBytes& entry) {
    // Payload is counted on expanded values, so forget subtracts exactly what store added for the
    // same value.
    return entry.delta ? StreamTemplates::value_size(entry.value) : entry.value.size();
}

EntryRef MemoryTable::store(std::string_view key, std::string_view value, uint64_t hash) {
    // delta_ is a member scratch buffer, which callers may share only while they hold the
    // exclusive lock.
    const bool delta = templates_.encode(value, delta_);
    const std::string_view stored = delta ? std::string_view(delta_) : value;
    const EntryRef ref = arena_.append(key, stored, delta);
    // live_bytes_ counts arena bytes as stored (the delta when encoded), while payload_bytes_
    // counts the key and value as given.
    live_bytes_ += EntryArena::encoded_size(key.size(), stored.size());
    payload_bytes_ += key.size() + value.size();
    // A replaced entry stays in the arena; forget moves its bytes from live to dead, which is what
    // later makes compaction worthwhile.
    if (std::optional<EntryRef> replaced = index_.upsert(arena_, key, hash, ref)) forget(*replaced);
    return ref;
}

void MemoryTable::forget(EntryRef ref) {
    const EntryBytes entry = arena_.entry(ref);
    payload_bytes_ -= entry.key.size() + value_size(entry);
    const size_t size = EntryArena::encoded_size(entry);
    live_bytes_ -= size;
    dead_bytes_ += size;
}

void MemoryTable::insert(std::string_view key, std::string_view value) {
    // Hash and prefix are computed before taking the lock, which shortens the exclusive hold.
    const uint64_t hash = index_.hash(key);
    const uint64_t prefix = key_prefix(key);
    std::unique_lock hold(mutex_);
    // upsert grows the index only for a new key, so an unchanged size after store means a
    // replacement.
    const size_t count_before = index_.size();
    const EntryRef ref = store(key, value, hash);
    // The first entry of an empty table gets its leaf from merge_into_leaves.
    if (leaves_.empty()) {
        const Incoming only{key, prefix, ref};
        merge_into_leaves({&only, 1});
        return;
    }
    size_t leaf_index = leaf_for(key);
    // For an existing key `position` is its own slot; for a new key it is where the new slot goes.
    size_t position = lower_bound(*leaves_[leaf_index], leaves_[leaf_index]->count, key, prefix);
    if (index_.size() == count_before) {
        leaves_[leaf_index]->slots[position].ref = ref;  // the key was there: its value is replaced
        // On this path only replacements add dead bytes, so only they check for compaction.
        compact_if_worthwhile();
        return;
    }
    // A full leaf splits in half before the insert, and the upper half becomes a new leaf right
    // after it. The new slot goes to whichever half its position falls in. Example: with room for
    // C slots, position C/2 + 3 becomes position 3 of the upper leaf.
    if (leaves_[leaf_index]->count == kLeafCapacity) {
        Leaf& lower = *leaves_[leaf_index];
        auto upper = std::make_unique<Leaf>();
        const size_t half = kLeafCapacity / 2;
        std::copy(lower.slots.begin() + half, lower.slots.end(), upper->slots.begin());
        upper->count = kLeafCapacity - half;
        lower.count = half;
        // first_prefixes_ and leaves_ must stay the same length and in the same order.
        first_prefixes_.insert(first_prefixes_.begin() + leaf_index + 1, upper->slots[0].prefix);
        leaves_.insert(leaves_.begin() + leaf_index + 1, std::move(upper));
        if (position > half) {
            ++leaf_index;
            position -= half;
        }
    }
    Leaf& leaf = *leaves_[leaf_index];
    // Shifts the slots from `position` up by one to open a gap; the leaf has room because it was
    // below capacity or has just split.
    std::copy_backward(leaf.slots.begin() + position, leaf.slots.begin() + leaf.count,
                       leaf.slots.begin() + leaf.count + 1);
    leaf.slots[position] = {prefix, ref};
    ++leaf.count;
    // A new smallest key of a leaf changes the leaf's first prefix, which leaf_for and merges
    // read.
    if (position == 0) first_prefixes_[leaf_index] = prefix;
}

void MemoryTable::insert_all(std::span<const SharedEntry> entries) {
    if (entries.empty()) return;
    // Flushes bring sorted, distinct keys; anything else is put in that form,
    // the last entry of a key winning.
    std::vector<size_t> order(entries.size());
    // `order` lists the entries to store by index, so sorting never moves the entries themselves.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto key_less = [&](size_t a, size_t b) { return ByteLess{}(entries[a].key, entries[b].key); };
    bool sorted_and_distinct = true;
    // Only strictly increasing keys pass the check, so an equal neighbouring pair also sends the
    // batch through the sort.
    for (size_t i = 1; i < entries.size() && sorted_and_distinct; ++i) sorted_and_distinct = key_less(i - 1, i);
    if (!sorted_and_distinct) {
        // The stable sort keeps equal keys in input order, so the last of each run is the last one
        // given. Example: keys b, a, b at indices 0, 1, 2 sort to 1, 0, 2, and indices 1 and 2 are
        // kept.
        std::ranges::stable_sort(order, key_less);
        std::vector<size_t> last;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && entries[order[i]].key == entries[order[i + 1]].key) continue;
            last.push_back(order[i]);
        }
        order.swap(last);
    }
    std::vector<uint64_t> hashes(order.size());
    // Hashes are also computed before the lock.
    for (size_t i = 0; i < order.size(); ++i) hashes[i] = index_.hash(entries[order[i]].key);

    std::unique_lock hold(mutex_);
    std::vector<Incoming> incoming(order.size());
    // store adds each new entry's encoded size to live bytes, and forget only moves bytes from
    // live to dead. So the growth of their sum is what this batch appended to the arena.
    const size_t appended_from = live_bytes_ + dead_bytes_;
    for (size_t i = 0; i < order.size(); ++i) {
        const SharedEntry& entry = entries[order[i]];
        const size_t live = index_.size();
        const EntryRef ref = store(entry.key, entry.value.bytes, hashes[i]);
        // An entry replaces a key when upsert left the index size unchanged; merges then overwrite
        // the old slot instead of adding one.
        incoming[i] = {entry.key, key_prefix(entry.key), ref, index_.size() == live};
    }
    const size_t appended = live_bytes_ + dead_bytes_ - appended_from;
    merge_into_leaves(incoming);
    // Compaction rebuilds from the leaves, so it runs only after the merge has put the new refs
    // there.
    compact_if_worthwhile();
    // Flushes come at a steady size: have the next one's room ready.
    arena_.expect(appended);
}

// Merges sorted, distinct incoming slots into the leaves in one pass, building a new leaf array
// `out`. An untouched leaf is moved over as it is. A leaf with room takes its entries in place. A
// leaf whose run would overflow it is merged into `merged` and cut into fresh leaves at 3/4 fill.
void MemoryTable::merge_into_leaves(std::span<const Incoming> incoming) {
    std::vector<std::unique_ptr<Leaf>> out;
    std::vector<Slot> merged;
    // With no leaves yet, every incoming entry is new, so they become leaves directly.
    if (leaves_.empty()) {
        merged.reserve(incoming.size());
        for (const Incoming& entry : incoming) merged.push_back({entry.prefix, entry.ref});
        append_leaves(out, merged);
        leaves_ = std::move(out);
        index_first_prefixes();
        return;
    }
    out.reserve(leaves_.size() + incoming.size() / kLeafFill + 1);
    // The new leaves' first prefixes, kept as they are placed: an untouched
    // leaf's from the old array, so that no leaf is read for it.
    std::vector<uint64_t> prefixes;
    prefixes.reserve(out.capacity());
    merged.reserve(2 * kLeafCapacity);
    // `next` is the first incoming entry not yet given to a leaf; entries below the first leaf's
    // first key also fall to leaf 0.
    size_t next = 0;
    for (size_t leaf_index = 0; leaf_index < leaves_.size(); ++leaf_index) {
        Leaf& leaf = *leaves_[leaf_index];
        // This leaf takes the entries below the next leaf's first key.
        size_t end = incoming.size();
        if (leaf_index + 1 < leaves_.size()) {
            // The next leaf's first prefix settles most comparisons without
            // reading that leaf.
            const uint64_t next_prefix = first_prefixes_[leaf_index + 1];
            const auto below_next = [&](const Incoming& entry) {
                if (entry.prefix != next_prefix) return entry.prefix < next_prefix;
                return before(entry.key, entry.prefix, leaves_[leaf_index + 1]->slots[0]);
            };
            end = next;
            while (end < incoming.size() && below_next(incoming[end])) ++end;
        }
        // A leaf with no entries is moved over with the first prefix already known.
        if (end == next) {
            out.push_back(std::move(leaves_[leaf_index]));
            prefixes.push_back(first_prefixes_[leaf_index]);
            continue;
        }
        const std::span<const Incoming> entries = incoming.subspan(next, end - next);
        // Only entries that do not replace an existing key take a new slot.
        const size_t added = static_cast<size_t>(std::ranges::count(entries, false, &Incoming::replaces));
        if (leaf.count + added <= kLeafCapacity) {
            // Most leaves of a flush take a few entries: they stay in place.
            merge_in_place(leaf, entries, added);
            next = end;
            // merge_in_place may put a new smallest key first, so the prefix is read from the leaf
            // again.
            prefixes.push_back(leaf.slots[0].prefix);
            out.push_back(std::move(leaves_[leaf_index]));
            continue;
        }
        merged.clear();
        size_t old = 0;
        // A two-way merge of the leaf's slots and its entries, both sorted. An entry whose key
        // equals an old slot's takes that slot, so each key appears once.
        while (old < leaf.count || next < end) {
            if (next == end) {
                merged.push_back(leaf.slots[old++]);
            } else if (old == leaf.count) {
                merged.push_back({incoming[next].prefix, incoming[next].ref});
                ++next;
            } else if (same_key(incoming[next].key, incoming[next].prefix, leaf.slots[old])) {
                merged.push_back({incoming[next].prefix, incoming[next].ref});
                ++next;
                ++old;
            } else if (before(incoming[next].key, incoming[next].prefix, leaf.slots[old])) {
                merged.push_back({incoming[next].prefix, incoming[next].ref});
                ++next;
            } else {
                merged.push_back(leaf.slots[old++]);
            }
        }
        const size_t split_from = out.size();
        append_leaves(out, merged);
        // The prefixes of leaves that were cut anew are read from the leaves just built.
        for (size_t i = split_from; i < out.size(); ++i) prefixes.push_back(out[i]->slots[0].prefix);
    }
    // A leaf that went through `merged` is not in `out`, so it is freed here together with the old
    // array.
    leaves_ = std::move(out);
    first_prefixes_ = std::move(prefixes);
}

void MemoryTable::merge_in_place(Leaf& leaf, std::span<const Incoming> entries, size_t added) const {
    // Slots [0, old) are the leaf's own not yet moved; [write, end) are
    // final.
    size_t write = leaf.count + added;
    size_t old = leaf.count;
    // Merges from the back, so that no old slot is overwritten before it is moved. Each entry,
    // largest first, shifts the old slots above its place to the top of the free space and then
    // takes the slot below them. Example: slots a, c, e with new b and d: d moves e to 4 and lands
    // at 3, then b moves c to 2 and lands at 1, giving a, b, c, d, e.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const size_t position = lower_bound(leaf, old, entry->key, entry->prefix);
        // A replaced key is the slot at `position`, which the entry takes.
        const size_t above = entry->replaces ? position + 1 : position;
        std::copy_backward(leaf.slots.begin() + above, leaf.slots.begin() + old, leaf.slots.begin() + write);
        write -= old - above;
        leaf.slots[--write] = {entry->prefix, entry->ref};
        // Later entries are smaller, so only the slots below `position` remain to search.
        old = position;
    }
    leaf.count += static_cast<uint32_t>(added);
}

void MemoryTable::append_leaves(std::vector<std::unique_ptr<Leaf>>& out, std::span<const Slot> slots) const {
    // Cuts `slots` into the fewest leaves of at most kLeafFill slots each, spread evenly. Example:
    // 10 slots with a fill of 4 give 3 leaves holding 3, 3 and 4 slots. No slots give no leaves.
    const size_t count = (slots.size() + kLeafFill - 1) / kLeafFill;
    for (size_t i = 0; i < count; ++i) {
        const size_t first = slots.size() * i / count;
        const size_t last = slots.size() * (i + 1) / count;
        auto leaf = std::make_unique<Leaf>();
        std::copy(slots.begin() + first, slots.begin() + last, leaf->slots.begin());
        leaf->count = static_cast<uint32_t>(last - first);
        out.push_back(std::move(leaf));
    }
}

void MemoryTable::index_first_prefixes() {
    // Used after leaves are built anew, so that each leaf's first prefix matches its slot 0.
    first_prefixes_.resize(leaves_.size());
    for (size_t i = 0; i < leaves_.size(); ++i) first_prefixes_[i] = leaves_[i]->slots[0].prefix;
}

bool MemoryTable::erase(std::string_view key, std::optional<std::string_view> only_if) {
    const uint64_t hash = index_.hash(key);
    const uint64_t prefix = key_prefix(key);
    {
        // Deletes of absent keys are common; they need not queue for the
        // exclusive hold.
        std::shared_lock look(mutex_);
        if (!index_.find(arena_, key, hash)) return false;
    }
    // The table may change between the two holds, so everything is looked up again under the
    // exclusive one.
    std::unique_lock hold(mutex_);
    // only_if is compared with the value as it was given, so a value stored as a delta is expanded
    // first.
    if (only_if) {
        const std::optional<EntryRef> held = index_.find(arena_, key, hash);
        if (!held) return false;
        const EntryBytes entry = arena_.entry(*held);
        std::string expanded;
        if (entry.delta) templates_.decode(entry.value, expanded);
        if ((entry.delta ? std::string_view(expanded) : entry.value) != *only_if) return false;
    }
    const std::optional<EntryRef> removed = index_.erase(arena_, key, hash);
    if (!removed) return false;
    const size_t leaf_index = leaf_for(key);
    Leaf& leaf = *leaves_[leaf_index];
    // The key is still in its leaf, so `position` is its slot, and the copy closes the gap.
    const size_t position = lower_bound(leaf, leaf.count, key, prefix);
    std::copy(leaf.slots.begin() + position + 1, leaf.slots.begin() + leaf.count, leaf.slots.begin() + position);
    --leaf.count;
    // An emptied leaf is dropped along with its prefix, so no leaf stays empty; leaf_for and
    // merges read each leaf's slots[0].
    if (leaf.count == 0) {
        leaves_.erase(leaves_.begin() + leaf_index);
        first_prefixes_.erase(first_prefixes_.begin() + leaf_index);
    } else if (position == 0) {
        first_prefixes_[leaf_index] = leaf.slots[0].prefix;
    }
    forget(*removed);
    compact_if_worthwhile();
    return true;
}

void MemoryTable::compact_if_worthwhile() {
    // Compacts only when dead bytes reach kCompactMinBytes and exceed live bytes, so the live
    // bytes copied are fewer than the dead bytes freed.
    if (dead_bytes_ < kCompactMinBytes || dead_bytes_ <= live_bytes_) return;
    EntryArena fresh;
    std::vector<Slot> slots;
    slots.reserve(index_.size());
    for (const auto& leaf : leaves_) {
        for (size_t i = 0; i < leaf->count; ++i) {
            const EntryBytes entry = arena_.entry(leaf->slots[i].ref);
            // Live entries are copied in key order with deltas kept as stored, so live_bytes_ and
            // payload_bytes_ stay as they were.
            slots.push_back({leaf->slots[i].prefix, fresh.append(entry.key, entry.value, entry.delta)});
        }
    }
    arena_ = std::move(fresh);
    dead_bytes_ = 0;
    // Refs into the old arena no longer apply, so the index is rebuilt from the new refs.
    index_.reset(slots.size());
    for (const Slot& slot : slots) {
        const std::string_view key = arena_.entry(slot.ref).key;
        index_.upsert(arena_, key, index_.hash(key), slot.ref);
    }
    leaves_.clear();
    // The leaves are rebuilt at 3/4 fill from the copied slots.
    append_leaves(leaves_, slots);
    index_first_prefixes();
}

std::optional<ByteSlice> MemoryTable::get(std::string_view key) const {
    const uint64_t hash = index_.hash(key);
    std::shared_lock hold(mutex_);
    const std::optional<EntryRef> ref = index_.find(arena_, key, hash);
    if (!ref) return std::nullopt;
    const EntryBytes entry = arena_.entry(*ref);
    // A value stored as it was given is answered without a copy, sharing its chunk, so it stays
    // valid after the lock is dropped and across compaction. A delta is expanded into a string of
    // its own.
    if (!entry.delta) return ByteSlice{arena_.owner(*ref), entry.value};
    auto value = std::make_shared<std::string>();
    templates_.decode(entry.value, *value);
    return ByteSlice::whole(std::move(value));
}

uint64_t MemoryTable::size() const {
    std::shared_lock hold(mutex_);
    // This is the count of live keys; replaced and erased entries are not counted.
    return index_.size();
}

uint64_t MemoryTable::payload_bytes() const {
    std::shared_lock hold(mutex_);
    return payload_bytes_;
}

size_t MemoryTable::bytes_held() const {
    std::shared_lock hold(mutex_);
    // This counts every arena byte, live and dead, plus the templates' own bytes.
    return arena_.bytes_held() + templates_.bytes_held();
}

}  // namespace vyk
