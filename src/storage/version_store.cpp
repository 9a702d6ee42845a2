/*
 * Carries out the VersionStore operations by dispatching on the tier's variant with std::visit.
 * The skip-list branches work on SkipListStore directly, and the batch branches forward to
 * BatchStore. Skip-list writes find or create the table's map through write_table, mostly under
 * the shared lock, and raise the striped `pending` and `pending_bytes` counters after the lock is
 * released. Deletes lower `pending` through erase_from_table. pending_flushes and flush_due read
 * those counters to decide on a flush, while flush_mark and flush_quiet_between read `flush_epoch`
 * and the table's frozen map under the same lock.
 */
#include "storage/version_store.hpp"

#include <algorithm>
#include <mutex>

namespace vyk {

using SkipListRef = std::shared_ptr<SkipListStore>;
using BatchesRef = std::shared_ptr<BatchStore>;

namespace {

// Runs fn(TableEntries&) on the table's map, creating it first when absent:
// under the shared lock when it exists, which is the common case.
template <class Fn>
void write_table(SkipListStore& store, std::string_view table, Fn&& fn) {
    {
        // Fast path: a table that already has a map needs only the shared lock, so writers to
        // existing tables do not exclude one another here.
        std::shared_lock hold(store.lock);
        if (auto it = store.tables.find(table); it != store.tables.end()) {
            fn(*it->second);
            return;
        }
    }
    // The shared lock is released before the exclusive one is taken, so another writer may have
    // created the map in between. The search is therefore repeated, and emplace runs only when it
    // still finds nothing. In this path fn runs under the exclusive lock.
    std::unique_lock hold(store.lock);
    auto it = store.tables.find(table);
    if (it == store.tables.end()) it = store.tables.emplace(std::string(table), std::make_unique<TableEntries>()).first;
    fn(*it->second);
}

}  // namespace

VersionStore new_skiplist_store() { return {std::make_shared<SkipListStore>()}; }

void skiplist_store_insert(SkipListStore& store, std::string_view table, std::string_view key,
                           std::string_view value) {
    write_table(store, table, [&](TableEntries& entries) { entries.put(key, value); });
    // Counted once the lock is released. A put that replaced an existing key's value still adds 1
    // and its full key and value size.
    store.pending.add(1);
    store.pending_bytes.add(key.size() + value.size());
}

void skiplist_store_insert_rows(SkipListStore& store, std::string_view table, std::span<const KvPair> rows) {
    // Summed inside the lambda and added to `pending_bytes` in one step after the lock is
    // released, rather than once per row.
    uint64_t bytes = 0;
    write_table(store, table, [&](TableEntries& entries) {
        for (const KvPair& row : rows) {
            entries.put(row.key, row.value);
            bytes += row.key.size() + row.value.size();
        }
    });
    // An empty span adds 0 here, yet write_table has already created the table's map.
    store.pending.add(rows.size());
    store.pending_bytes.add(bytes);
}

void skiplist_store_insert_shared(SkipListStore& store, std::string_view table, std::span<const SharedEntry> rows) {
    // In key order, each search walks near the last one's path through the
    // map. Equal keys keep their order, so a key's last row still lands last.
    struct Place {
        // The key's prefix is computed once per row, so most comparisons in the sort are integer
        // compares. Only rows with equal prefixes fall through to the full byte comparison.
        uint64_t prefix;
        size_t row;
    };
    std::vector<Place> ordered(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) ordered[i] = {key_prefix(rows[i].key), i};
    // std::sort is not stable, so the row index is the last tie-break. For rows 0:"b", 1:"a",
    // 2:"b", the order becomes 1, 0, 2, and row 2's value is the one left under "b".
    std::sort(ordered.begin(), ordered.end(), [&](const Place& a, const Place& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const std::string_view x = rows[a.row].key, y = rows[b.row].key;
        if (x != y) return ByteLess{}(x, y);
        return a.row < b.row;
    });
    uint64_t bytes = 0;
    write_table(store, table, [&](TableEntries& entries) {
        for (const Place& place : ordered) {
            const SharedEntry& row = rows[place.row];
            // The entry keeps `owner` alongside the bytes rather than copying them. The byte count
            // uses the shared value's size, the same measure as in skiplist_store_insert.
            entries.put_shared(row.key, row.value.owner, row.value.bytes);
            bytes += row.key.size() + row.value.bytes.size();
        }
    });
    store.pending.add(rows.size());
    store.pending_bytes.add(bytes);
}

namespace {

// Runs erase(TableEntries&) on the table's map when it has one; an entry it
// removed no longer counts as pending.
template <class Erase>
bool erase_from_table(SkipListStore& store, std::string_view table, Erase&& erase) {
    // Stays false when the table has no map or erase found nothing; in that case `pending` is left
    // unchanged.
    bool removed = false;
    {
        std::shared_lock hold(store.lock);
        if (auto it = store.tables.find(table); it != store.tables.end()) removed = erase(*it->second);
    }
    // A flush may have lowered the count after this entry was counted.
    if (removed) store.pending.subtract_to_zero(1);
    return removed;
}

bool skiplist_store_delete_exact(SkipListStore& store, std::string_view table, std::string_view key,
                                 std::string_view value) {
    // Erases only when the stored bytes equal `value`. Compare and erase both run inside
    // erase_from_table's single shared-lock hold.
    return erase_from_table(store, table, [&](TableEntries& entries) { return entries.erase_exact(key, value); });
}

}  // namespace

bool skiplist_store_delete(SkipListStore& store, std::string_view table, std::string_view key) {
    return erase_from_table(store, table, [&](TableEntries& entries) { return entries.erase(key); });
}

Result<std::optional<ByteSlice>> version_store_get(const VersionStore& store, std::string_view table,
                                                   std::string_view key) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Result<std::optional<ByteSlice>> {
                                     // Stays empty when the table has no map or the key is absent,
                                     // so both cases answer "none" rather than an error.
                                     std::optional<ByteSlice> value;
                                     skiplist_store_read(*skiplist, table,
                                                         [&](const TableEntries& entries) { value = entries.get(key); });
                                     return value;
                                 },
                                 [&](const BatchesRef& batches) -> Result<std::optional<ByteSlice>> {
                                     VYK_ASSIGN(SharedBytes value, batches->get(table, key));
                                     // A null SharedBytes from the batch store means the key is
                                     // absent.
                                     if (!value) return std::nullopt;
                                     return ByteSlice::whole(std::move(value));
                                 }},
                      store.tier);
}

std::shared_lock<WriterPreferringMutex> hold_off_flushes(const VersionStore& store) {
    // Blocks while a flush holds the gate exclusively. The batch branch answers a
    // default-constructed lock, so releasing it does nothing.
    return std::visit(Overloaded{[](const SkipListRef& skiplist) { return std::shared_lock(skiplist->flush_gate); },
                                 [](const BatchesRef&) { return std::shared_lock<WriterPreferringMutex>(); }},
                      store.tier);
}

bool pending_flushes(const SkipListStore& store, uint64_t flushes) {
    // For example, with flushes = 2 and the default limits, this is true once `pending` reaches
    // 20000 or `pending_bytes` reaches 6 MiB. Both counters are read without a lock, so the answer
    // reflects a moment that may already have passed.
    return store.pending.load() >= flushes * store.flush_threshold ||
           store.pending_bytes.load() >= flushes * store.flush_bytes;
}

bool flush_due(const VersionStore& store) {
    // The skip-list variant asks for a single flush's worth.
    return std::visit(Overloaded{[](const SkipListRef& skiplist) { return pending_flushes(*skiplist, 1); },
                                 [](const BatchesRef& batches) { return batches->flush_due(); }},
                      store.tier);
}

bool flush_running(const VersionStore& store) {
    const auto* skiplist = std::get_if<SkipListRef>(&store.tier);
    // The batch variant answers false here.
    return skiplist != nullptr && ((*skiplist)->flushing.load() || (*skiplist)->drains.load() > 0);
}

Status version_store_insert(VersionStore& store, std::string_view table, std::string_view key,
                            std::string_view value) {
    // The skip-list insert has no failure path, so it answers an empty Status.
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Status {
                                     skiplist_store_insert(*skiplist, table, key, value);
                                     return {};
                                 },
                                 [&](const BatchesRef& batches) {
                                     // The batch store takes owned copies of the key and value.
                                     return batches->put(table, std::string(key), std::string(value));
                                 }},
                      store.tier);
}

Status version_store_insert_shared(VersionStore& store, std::string_view table, std::span<const SharedEntry> rows) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Status {
                                     skiplist_store_insert_shared(*skiplist, table, rows);
                                     return {};
                                 },
                                 [&](const BatchesRef& batches) -> Status {
                                     // Each row's bytes are copied into owned strings, one put per
                                     // row. Only the skip-list branch shares them.
                                     for (const SharedEntry& row : rows) {
                                         VYK_TRY(batches->put(table, std::string(row.key), std::string(row.value.bytes)));
                                     }
                                     return {};
                                 }},
                      store.tier);
}

Result<bool> version_store_delete(VersionStore& store, std::string_view table, std::string_view key) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Result<bool> {
                                     // The bool converts to Result<bool>; the skip-list delete
                                     // cannot fail.
                                     return skiplist_store_delete(*skiplist, table, key);
                                 },
                                 [&](const BatchesRef& batches) { return batches->remove(table, std::string(key)); }},
                      store.tier);
}

Result<bool> version_store_delete_exact(VersionStore& store, std::string_view table, std::string_view key,
                                        std::string_view value) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Result<bool> {
                                     return skiplist_store_delete_exact(*skiplist, table, key, value);
                                 },
                                 [&](const BatchesRef& batches) -> Result<bool> {
                                     VYK_ASSIGN(SharedBytes held, batches->get(table, key));
                                     // An absent key, or a value whose bytes differ, answers false
                                     // without removing anything.
                                     if (!held || *held != value) return false;
                                     return batches->remove(table, std::string(key));
                                 }},
                      store.tier);
}

FlushMark flush_mark(const VersionStore& store, std::string_view table) {
    const auto* skiplist = std::get_if<SkipListRef>(&store.tier);
    // The batch variant answers epoch 0 and not frozen, which flush_quiet_between accepts as
    // quiet.
    if (skiplist == nullptr) return {};
    const SkipListStore& tier = **skiplist;
    // Both the epoch and the frozen flag are read under the shared lock. A flush raises the epoch
    // only while holding the lock exclusively, so the pair comes from a single moment.
    std::shared_lock hold(tier.lock);
    const auto it = tier.tables.find(table);
    return {tier.flush_epoch.load(), it != tier.tables.end() && it->second->has_frozen()};
}

bool flush_quiet_between(const FlushMark& before, const FlushMark& after) {
    // Take before = {4, false}. An after of {4, …} is quiet. An after of {6, …} means a whole
    // flush ran in between, so it is not quiet. A before epoch of 5 is odd, meaning a flush was in
    // progress, so it is not quiet either. Only the first mark's frozen flag is tested.
    return before.epoch == after.epoch && before.epoch % 2 == 0 && !before.frozen;
}

uint64_t version_store_count(const VersionStore& store, std::string_view table) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> uint64_t {
                                     uint64_t count = 0;
                                     // A table without a map counts 0.
                                     skiplist_store_read(*skiplist, table,
                                                         [&](const TableEntries& entries) { count = entries.size(); });
                                     return count;
                                 },
                                 [&](const BatchesRef& batches) {
                                     uint64_t rows = 0;
                                     // Sums the row counts of every batch lookup answers for the
                                     // table.
                                     for (const auto& batch : batches->lookup(table)) rows += batch->num_rows();
                                     return rows;
                                 }},
                      store.tier);
}

std::vector<std::string> version_store_table_names(const VersionStore& store) {
    return std::visit(Overloaded{[](const SkipListRef& skiplist) {
                                     // Lists every table that has a map, in the unordered map's
                                     // order. That includes a table whose keys were all deleted
                                     // since the last flush.
                                     std::shared_lock hold(skiplist->lock);
                                     std::vector<std::string> names;
                                     names.reserve(skiplist->tables.size());
                                     for (const auto& [name, entries] : skiplist->tables) names.push_back(name);
                                     return names;
                                 },
                                 [](const BatchesRef& batches) { return batches->table_names(); }},
                      store.tier);
}

Result<KvPairs> version_store_entries(const VersionStore& store, std::string_view table, std::string_view start,
                                      std::optional<std::string_view> end) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Result<KvPairs> {
                                     KvPairs entries;
                                     // Collection stops at the first key at or above `end` when
                                     // one is given. It runs under the tier's shared lock, and a
                                     // table without a map answers no entries.
                                     skiplist_store_read(*skiplist, table, [&](const TableEntries& map) {
                                         map.for_each_from(start, CollectBelow{entries, end});
                                     });
                                     return entries;
                                 },
                                 [&](const BatchesRef& batches) { return batches->entries(table, start, end); }},
                      store.tier);
}

}  // namespace vyk
