/*
 * Manages the cache's entries: load drops the old entry, evicts the least recently stamped entries
 * until the new one fits, then inserts; append grows an entry in place only when its generation
 * and the table's match the statement's, then merges the small tail batches. memory_used_ moves
 * with every insert, replacement, growth and removal.
 */
#include "storage/columnar_cache.hpp"

#include <limits>
#include <optional>

#include "columnar/kernels/concat.hpp"
#include "storage/stored_row_keys.hpp"

namespace vyk {

bool ColumnarCache::is_current(std::string_view name) const {
    std::optional<uint64_t> cached;
    tables_.read(name, [&](const CachedTable& table) { cached = table.generation; });
    // An absent entry answers false, and so does one whose generation lags the table's, as after
    // any note_write.
    return cached && *cached == generation(name);
}

void ColumnarCache::note_write(std::string_view name) {
    generations_.advance(name);
}

uint64_t ColumnarCache::rows_size(const CachedRows& rows) {
    uint64_t size = rows.keys.memory_size();
    for (const columnar::RecordBatchRef& batch : rows.batches) size += batch->memory_size();
    return size;
}

void ColumnarCache::insert_entry(std::string_view name, CachedRows rows, uint64_t size, uint64_t generation) {
    CachedTable entry(std::move(rows), clock_.fetch_add(1), size, generation);
    uint64_t replaced = 0;
    tables_.upsert(name, [] { return CachedTable(); }, [&](CachedTable& slot) {
        replaced = slot.memory_size;
        slot = std::move(entry);
    });
    // Adding the new size before subtracting the replaced one keeps the unsigned counter from
    // passing below zero in between.
    memory_used_.fetch_add(size);
    memory_used_.fetch_sub(replaced);
}

Status ColumnarCache::make_room(uint64_t size) {
    const auto fits = [&] {
        const uint64_t used = memory_used_.load();
        // Written so nothing overflows: with limit 100 and used 90, size 10 fits and 11 does not;
        // when used is above the limit, nothing fits.
        return used <= memory_limit && size <= memory_limit - used;
    };
    for (int evicted = 0; !fits(); ++evicted) {
        if (evicted == kMaxEvictions) {
            return fail(err::Storage{"Columnar cache memory limit exceeded (eviction failed)"});
        }
        if (!evict()) return fail(err::Storage{"Columnar cache memory limit exceeded (nothing to evict)"});
    }
    return {};
}

Status ColumnarCache::load(std::string_view name, CachedRows rows, uint64_t generation) {
    // Removing the old entry first frees its bytes for make_room, and a failed make_room leaves
    // the table without an entry.
    invalidate(name);
    const uint64_t size = rows_size(rows);
    VYK_TRY(make_room(size));
    insert_entry(name, std::move(rows), size, generation);
    return {};
}

bool ColumnarCache::append(std::string_view name, const columnar::SchemaRef& schema, columnar::RecordBatchRef rows,
                           std::span<const uint64_t> key_hashes, uint64_t from, uint64_t to) {
    const uint64_t batch_size = rows->memory_size();
    const bool keys_from_first_column = sql::keys_follow_first_column(*rows, key_hashes);
    // The key hashes may grow their table; counted as four slots a hash.
    if (!make_room(batch_size + 4 * key_hashes.size() * sizeof(uint64_t))) return false;
    bool appended = false;
    tables_.modify(name, [&](CachedTable& entry) {
        // If either generation is off, some write is not covered by this append, so the entry is
        // left as it is.
        if (entry.generation != from || generation(name) != to) return;
        if (!entry.schema || !schema || (entry.schema != schema && !(*entry.schema == *schema))) return;
        for (uint64_t hash : key_hashes) {
            if (entry.keys.contains(hash)) return;
        }
        const uint64_t keys_before = entry.keys.memory_size();
        entry.keys.reserve(entry.keys.size() + key_hashes.size());
        for (uint64_t hash : key_hashes) {
            // A key given twice leaves the entry stale (its generation is
            // still `from`) with a superset of its keys, which only refuses
            // more appends until the next load replaces it.
            if (!entry.keys.insert(hash)) return;
        }
        entry.batches.push_back(std::move(rows));
        entry.keys_from_first_column = entry.keys_from_first_column && keys_from_first_column;
        const uint64_t coalesced = coalesce_tail(entry.batches, batch_size);
        // The growth is the batches' growth after coalescing plus the key set's, which keeps
        // memory_size equal to the bytes of batches and hashes.
        const uint64_t added = coalesced + entry.keys.memory_size() - keys_before;
        entry.memory_size += added;
        entry.generation = to;
        memory_used_.fetch_add(added);
        appended = true;
    });
    return appended;
}

uint64_t ColumnarCache::coalesce_tail(std::vector<columnar::RecordBatchRef>& batches, uint64_t last_size) {
    size_t first = batches.size() - 1;
    size_t rows = batches.back()->num_rows();
    while (first > 0) {
        const size_t before = batches[first - 1]->num_rows();
        // With tail batches of 4, 2, 1 and 1 rows, the last 1 takes the 1 (2 rows), then the 2
        // (4), then the 4 (8), so all four merge; a tail of 4, 1 stops at once, since 4 is more
        // than 1.
        if (before > rows || before + rows > kCoalescedRows) break;
        rows += before;
        --first;
    }
    if (first + 1 == batches.size()) return last_size;
    const std::vector<columnar::RecordBatchRef> tail(batches.begin() + first, batches.end());
    // A batch of more than half the limit never merges again: its buffers
    // are sized exactly, as it is kept as it is.
    const columnar::BlockSizing sizing =
        rows > kCoalescedRows / 2 ? columnar::BlockSizing::Exact : columnar::BlockSizing::Pooled;
    auto merged = columnar::concat_batches(tail.front()->schema(), tail, sizing);
    if (!merged) return last_size;
    // The new batch's bytes plus the merged batch's, minus those of every batch it replaces, the
    // new one included.
    uint64_t size_change = last_size + (*merged)->memory_size();
    for (const columnar::RecordBatchRef& batch : tail) size_change -= batch->memory_size();
    batches.resize(first);
    batches.push_back(std::move(*merged));
    return size_change;
}

void ColumnarCache::invalidate(std::string_view name) {
    if (std::optional<CachedTable> removed = tables_.take(name)) memory_used_.fetch_sub(removed->memory_size);
}

bool ColumnarCache::evict() {
    std::optional<std::string> oldest;
    uint64_t oldest_stamp = std::numeric_limits<uint64_t>::max();
    tables_.for_each([&](const std::string& name, const CachedTable& table) {
        const uint64_t stamp = table.stamp.load();
        if (!oldest || stamp < oldest_stamp) {
            oldest = name;
            oldest_stamp = stamp;
        }
    });
    if (!oldest) return false;
    std::optional<CachedTable> removed = tables_.take(*oldest);
    // Another thread may take the entry between the scan and this take; then nothing is evicted
    // and the call answers false.
    if (!removed) return false;
    memory_used_.fetch_sub(removed->memory_size);
    return true;
}

}  // namespace vyk
