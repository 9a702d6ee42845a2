// ColumnarCache: per-storage-table record batches held for queries, under a
// memory limit with eviction of the least recently stamped table.
//
// Entries live in a sharded map from the storage table's exact name to its
// CachedTable. A lookup runs its callback under the entry's shard read lock
// (the read guard of the entry), so a load of the same shard waits for it.
// The clock is one atomic counter: a scan that reads an entry takes the
// clock's value and advances it by one (`touch`), and stores the value as
// the entry's stamp; the entry with the smallest stamp is the first to go.
//
// Freshness. Each storage table has a write generation, a counter that every
// successful write to the table advances (`note_write`) before the write is
// acknowledged. A load reads the generation before it reads the table's
// rows and stores it with the entry, so an entry is current exactly when its
// generation equals the table's: a write that lands while a load reads the
// tiers leaves the new entry stale, never wrong, and the next query reloads
// it. A load replaces the table's entry whole.
//
// Appends. An entry of a SQL table's shard also holds the schema its rows
// are decoded under and the hashes of their keys (storage/key_hash_set.hpp).
// An INSERT that wrote rows of that schema to the table may append them
// (`append`) when the entry showed generation `from` before the statement's
// first write and the table's generation is now `from` plus the statement's
// own writes: no other write slipped in, so the entry with the rows is the
// table at the new generation, which the entry then takes. A key already in
// the entry (an INSERT over an existing row, or a load that read some of the
// statement's rows before their writes advanced the generation) or given
// twice refuses the append; a refused append leaves the entry stale. An
// entry whose rows were all stored under the keys their first columns give
// stays so only when the appended rows are too.
//
// Coalescing. Appended rows join the entry as a batch of their own, which
// then merges with the batch before it while that one holds no more rows
// than it and the two hold at most kCoalescedRows: the tail of small batches
// that INSERTs leave behaves as a binary counter, so a run of equal appends
// leaves a few batches of growing size and every appended row is copied a
// logarithmic number of times. Scans then meet few large batches. The
// batches that one append merges are copied once, all together; a merged
// batch of more than half of kCoalescedRows can never merge again, and its
// buffers take exactly their bytes rather than a power of two.
//
// Memory. `memory_used` is the sum of the entries' `memory_size` (the
// buffers of their batches). Before a load puts an entry it evicts the least
// recently stamped entries while the sum would pass `memory_limit`, at most
// kMaxEvictions of them; a load that still does not fit fails and leaves the
// table without an entry; an append makes room the same way and refuses when
// it cannot. Concurrent loads check the room apart from their insertion, so
// together they may pass the limit for a while.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"
#include "storage/key_hash_set.hpp"
#include "storage/write_generations.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

// What a load puts under a table's name.
struct CachedRows {
    std::vector<columnar::RecordBatchRef> batches;  // in load order
    // Of a SQL table's shard only: the schema of its batches and its keys'
    // hashes; an entry without a schema takes no appends.
    columnar::SchemaRef schema;
    KeyHashSet keys;
    // Whether each row is stored under the key its first column gives
    // (storage/stored_row_keys.hpp), so that a row's key is known from the
    // row alone.
    bool keys_from_first_column = false;
};

struct CachedTable {
    CachedTable() = default;
    CachedTable(CachedRows rows, uint64_t stamp, uint64_t memory_size, uint64_t generation)
        : batches(std::move(rows.batches)),
          schema(std::move(rows.schema)),
          keys(std::move(rows.keys)),
          keys_from_first_column(rows.keys_from_first_column),
          stamp(stamp),
          memory_size(memory_size),
          generation(generation) {}
    CachedTable(CachedTable&& other) noexcept
        : batches(std::move(other.batches)),
          schema(std::move(other.schema)),
          keys(std::move(other.keys)),
          keys_from_first_column(other.keys_from_first_column),
          stamp(other.stamp.load()),
          memory_size(other.memory_size),
          generation(other.generation) {}
    CachedTable& operator=(CachedTable&& other) noexcept {
        batches = std::move(other.batches);
        schema = std::move(other.schema);
        keys = std::move(other.keys);
        keys_from_first_column = other.keys_from_first_column;
        stamp.store(other.stamp.load());
        memory_size = other.memory_size;
        generation = other.generation;
        return *this;
    }

    std::vector<columnar::RecordBatchRef> batches;  // in load order, then appended
    columnar::SchemaRef schema;                     // see CachedRows
    KeyHashSet keys;
    bool keys_from_first_column = false;  // see CachedRows
    // Written by readers under the shard's read lock, hence atomic.
    mutable std::atomic<uint64_t> stamp{0};
    uint64_t memory_size = 0;  // bytes of the batches' buffers and of the key hashes
    uint64_t generation = 0;   // the table's write generation the batches show
};

class ColumnarCache {
public:
    static constexpr uint64_t kDefaultMemoryLimit = uint64_t{1} << 30;  // 1 GiB
    static constexpr int kMaxEvictions = 10;
    static constexpr size_t kCoalescedRows = size_t{1} << 16;

    // Whether an entry is held under exactly `name`.
    bool contains(std::string_view name) const { return tables_.contains(name); }

    // Whether the entry under exactly `name` shows every write acknowledged
    // so far.
    bool is_current(std::string_view name) const;

    // Runs `fn(const CachedTable&)` under the entry's read guard; answers
    // whether the entry exists.
    template <class Fn>
    bool with_table(std::string_view name, Fn&& fn) const {
        return tables_.read(name, std::forward<Fn>(fn));
    }

    // Visits every entry's name, in the map's order.
    template <class Fn>
    void for_each_name(Fn&& fn) const {
        tables_.for_each([&](const std::string& name, const CachedTable&) { fn(name); });
    }

    // Stamps the entry with the clock's value and advances the clock.
    void touch(const CachedTable& table) const { table.stamp.store(clock_.fetch_add(1)); }

    // The table's write generation (0 before its first write).
    uint64_t generation(std::string_view name) const { return generations_.get(name); }

    // Advances the table's write generation: its entry is stale from now on.
    void note_write(std::string_view name);

    // Puts `batches` under `name` as the rows of write generation
    // `generation`, replacing any earlier entry, after making room (see the
    // file comment). Fails with Storage "Columnar cache memory limit exceeded
    // (nothing to evict)" or "... (eviction failed)", the earlier entry then
    // removed.
    Status load(std::string_view name, CachedRows rows, uint64_t generation);

    // Puts `batches` under `name` as current, outside the memory check and
    // the memory accounting: a query's own pinned copy of the entries it
    // reads, which shares their batches, holds no memory of its own.
    void put(std::string_view name, std::vector<columnar::RecordBatchRef> batches) {
        insert_entry(name, CachedRows{std::move(batches), nullptr, {}}, 0, generation(name));
    }

    // Appends `rows`, of `schema`, whose keys hash to `key_hashes`, to the
    // entry under `name` as the writes that took the table's generation from
    // `from` to `to` (see the file comment); answers whether it did.
    bool append(std::string_view name, const columnar::SchemaRef& schema, columnar::RecordBatchRef rows,
                std::span<const uint64_t> key_hashes, uint64_t from, uint64_t to);

    // Removes the entry under `name`, if any.
    void invalidate(std::string_view name);

    // Removes the least recently stamped entry; false when there is none.
    bool evict();

    uint64_t memory_used() const { return memory_used_.load(); }

    uint64_t memory_limit = kDefaultMemoryLimit;

private:
    static uint64_t rows_size(const CachedRows& rows);
    // Merges the last batch, of `last_size` bytes, with the ones before it
    // (see the file comment); answers the bytes the batches grew by since
    // before the last one was added.
    static uint64_t coalesce_tail(std::vector<columnar::RecordBatchRef>& batches, uint64_t last_size);
    // Evicts entries until `size` more bytes fit (see the file comment).
    Status make_room(uint64_t size);
    void insert_entry(std::string_view name, CachedRows rows, uint64_t size, uint64_t generation);

    ShardedMap<CachedTable> tables_;
    WriteGenerations generations_;
    std::atomic<uint64_t> memory_used_{0};
    mutable std::atomic<uint64_t> clock_{0};
};

}  // namespace vyk
