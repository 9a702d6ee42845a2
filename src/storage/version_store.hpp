// VersionStore: the write tier, the first store that every key-value write
// reaches and every point read consults. Two variants:
//
// The skip-list variant (`SkipListStore`), the one both constructors build,
// keeps one ordered map per table (TableEntries) of the entries written since
// the last flush; the flush moves them into the table's write-optimized store
// and empties the tier.
//
// The batch variant (`BatchStore`, see batch_store.hpp) keeps per table the
// key-value record batches appended to it; no constructor builds it. Its
// reads can fail (a batch of an unexpected shape), so the operations here
// that read or write entries answer a Result.
//
// `pending` of the skip-list variant counts entries written since the last
// flush over all tables together: +1 for every insert (also one that
// replaces a value), -1 for every delete that removed an entry, never below
// 0; the flush lowers it by what it was when the flush began.
// `pending_bytes` counts the key and value bytes of those inserts the same
// way (deletes leave it). A flush is due when `pending` reaches
// `flush_threshold` or `pending_bytes` reaches `flush_bytes`; writers test
// this after their write, without a lock. The byte bound keeps a tier of
// large values (stored SQL rows) from holding tens of megabytes between
// flushes, and the allocator from keeping as much again once they are
// freed; small values flush by count. The counts are striped
// (util/striped_counter.hpp): every insert raises them, and writers on
// different threads must not share a cache line for that. A writer that finds a flush due while another
// writer's flush runs goes on (`flushing`): the running flush, or the next,
// takes its entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "storage/batch_store.hpp"
#include "storage/kv_pair.hpp"
#include "storage/table_entries.hpp"
#include "common/overloaded.hpp"
#include "util/bytes.hpp"
#include "util/sharded_map.hpp"
#include "util/striped_counter.hpp"
#include "util/striped_shared_mutex.hpp"
#include "util/writer_preferring_mutex.hpp"

namespace vyk {

struct SkipListStore {
    using Tables = std::unordered_map<std::string, std::unique_ptr<TableEntries>, detail::TextHash, std::equal_to<>>;

    // Every read and write of `tables` and of the maps in it holds `lock`
    // shared; creating a table's map, and a flush replacing or dropping one,
    // hold it exclusively. So a map stays while anyone uses it. A table's
    // map is created by its first insert and stays until a flush has drained
    // it, even when its last key is deleted.
    mutable StripedSharedMutex lock;
    Tables tables;
    uint64_t flush_threshold = 10000;
    uint64_t flush_bytes = uint64_t{3} << 20;
    StripedCounter pending;
    StripedCounter pending_bytes;
    // Held exclusively by a flush for its whole run, so flushes never
    // overlap (an older flush would otherwise overwrite a newer one's values
    // in the store). A delete holds it shared from removing the key in the
    // store to removing it in the tier: a flush between the two would write
    // the tier's copy back into the store after its deletion.
    // (Garbage collection does not take it: it removes only the exact copies
    // it read, and watches `flush_epoch`.) A waiting flush lets no new
    // holder in, so however many deletes overlap, it has its turn.
    mutable WriterPreferringMutex flush_gate;
    // Raised by a flush when it freezes the tables and again when it settles
    // them, each time under `lock` held exclusively: odd while a flush's
    // entries are on their way into the stores (flush_mark).
    std::atomic<uint64_t> flush_epoch{0};
    std::atomic<bool> flushing{false};
    // The drains running or waiting for the gate: writers that find a
    // backlog queue a drain of their own, which runs after the one that set
    // `flushing` is through.
    std::atomic<uint32_t> drains{0};
};

struct VersionStore {
    std::variant<std::shared_ptr<SkipListStore>, std::shared_ptr<BatchStore>> tier;
};

// The skip-list variant as both constructors build it: no tables, threshold
// 10000 entries or 3 MiB, nothing pending.
VersionStore new_skiplist_store();

void skiplist_store_insert(SkipListStore& store, std::string_view table, std::string_view key,
                           std::string_view value);

// Stores the rows in order: a later row replaces an earlier one of the same
// key. Each row adds 1 to `pending`. The table's map is created also for no
// rows.
void skiplist_store_insert_rows(SkipListStore& store, std::string_view table, std::span<const KvPair> rows);

// skiplist_store_insert_rows for rows whose keys and values lie in the bytes
// that their values' owners keep: the entries share them instead of copying.
void skiplist_store_insert_shared(SkipListStore& store, std::string_view table, std::span<const SharedEntry> rows);

// Answers true (and lowers `pending`) when an entry was removed.
bool skiplist_store_delete(SkipListStore& store, std::string_view table, std::string_view key);

// Runs fn(const TableEntries&) under the tier's lock when `table` has a map
// in the tier; answers whether it had. fn must not touch the tier.
template <class Fn>
bool skiplist_store_read(const SkipListStore& store, std::string_view table, Fn&& fn) {
    std::shared_lock hold(store.lock);
    auto it = store.tables.find(table);
    if (it == store.tables.end()) return false;
    fn(*it->second);
    return true;
}

// The value stored under exactly `key` in `table`; none when absent.
Result<std::optional<ByteSlice>> version_store_get(const VersionStore& store, std::string_view table,
                                                   std::string_view key);

// Holds off flushes of the skip-list variant (shares its flush gate) until
// released. A write that removes a key from the store and then from the tier
// holds it across both steps, so that no flush can store the tier's copy of
// the key in between. The batch variant's flush writes no key-value store, so there is
// nothing to hold off: the lock answered then owns nothing.
std::shared_lock<WriterPreferringMutex> hold_off_flushes(const VersionStore& store);

// True when the writes pending make `flushes` flushes' worth: `pending`
// at `flushes` times `flush_threshold`, or `pending_bytes` at as many times
// `flush_bytes`.
bool pending_flushes(const SkipListStore& store, uint64_t flushes);

// True when a flush is due: one flush's worth is pending (or the batch
// variant's threshold is reached).
bool flush_due(const VersionStore& store);

// True while a writer's flush of the skip-list variant runs (`flushing`), or
// any drain runs or waits for its turn (`drains`): the entries pending now
// are about to leave the tier.
bool flush_running(const VersionStore& store);

// Writes and ordered reads of the key-value roads, over whichever variant
// the tier holds.
Status version_store_insert(VersionStore& store, std::string_view table, std::string_view key,
                            std::string_view value);

// version_store_insert of each row in order; the skip-list variant shares
// the rows' bytes (skiplist_store_insert_shared).
Status version_store_insert_shared(VersionStore& store, std::string_view table, std::span<const SharedEntry> rows);

// Answers whether an entry was removed (skip list), or whether the key was
// present so that a deletion marker was appended (batches).
Result<bool> version_store_delete(VersionStore& store, std::string_view table, std::string_view key);

// version_store_delete of `key` only while it holds exactly the bytes
// `value` (TableEntries::erase_exact); a value written since stays. The
// batch variant, which no constructor builds, compares and then removes in
// two steps.
Result<bool> version_store_delete_exact(VersionStore& store, std::string_view table, std::string_view key,
                                        std::string_view value);

// Where the flushes of the skip-list variant stood at one moment, as seen
// from `table`. A reader that takes a mark, reads and changes the table's
// entries in both tiers, and takes a second mark, knows from
// flush_quiet_between that no flush moved any of the table's entries
// meanwhile: whatever it saw leave the tier is gone, not on its way into
// the store. The batch variant moves nothing into a key-value store, so
// its marks are always quiet.
struct FlushMark {
    uint64_t epoch = 0;
    bool frozen = false;  // the table had a frozen map out
};
FlushMark flush_mark(const VersionStore& store, std::string_view table);
bool flush_quiet_between(const FlushMark& before, const FlushMark& after);

// The number of entries the tier holds for `table`: skip-list entries, or
// rows of every batch, deletion markers and replaced rows included.
uint64_t version_store_count(const VersionStore& store, std::string_view table);

// The names of the tables that hold entries in the tier.
std::vector<std::string> version_store_table_names(const VersionStore& store);

// Copies of the entries of `table` with start <= key (< end when given), in
// key order, one per key.
Result<KvPairs> version_store_entries(const VersionStore& store, std::string_view table, std::string_view start,
                                      std::optional<std::string_view> end);

// Calls fn(std::string_view key, const StoredValue& value) for each entry
// of `table` whose key is at least `from`, in key order, until fn answers
// false. fn runs under the tier's lock: it must not touch the tier.
template <class Fn>
Status version_store_visit_from(const VersionStore& store, std::string_view table, std::string_view from, Fn&& fn) {
    return std::visit(
        Overloaded{
            [&](const std::shared_ptr<SkipListStore>& skiplist) -> Status {
                skiplist_store_read(*skiplist, table, [&](const TableEntries& entries) { entries.for_each_from(from, fn); });
                return {};
            },
            [&](const std::shared_ptr<BatchStore>& batches) -> Status {
                VYK_ASSIGN(KvPairs entries, batches->entries(table, from, std::nullopt));
                for (KvPair& entry : entries) {
                    const SharedBytes value = std::make_shared<const std::string>(std::move(entry.value));
                    const std::shared_ptr<const void> owner = value;
                    if (!fn(std::string_view(entry.key), StoredValue{*value, &owner})) break;
                }
                return {};
            }},
        store.tier);
}

}  // namespace vyk
