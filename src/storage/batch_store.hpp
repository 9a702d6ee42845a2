// BatchStore: the batch variant of the write tier. Per table it keeps the
// list of key-value record batches appended to it, oldest first; a put
// appends a one-row batch, a delete appends a one-row deletion marker (the
// key with an empty value).
//
// Reads answer the newest row of a key: a later put replaces what an
// earlier one wrote, and a deletion marker hides the key. An empty value is
// therefore indistinguishable from a deletion in this tier. A row with a
// null key or a null value (possible only in an appended batch of a
// nullable schema) is no write: reads pass over it.
//
// `pending` counts the rows appended since the last flush over all tables;
// a flush is due once it reaches `flush_threshold`.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "columnar/kv_batch.hpp"
#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

class BatchStore {
public:
    static constexpr uint64_t kDefaultFlushThreshold = 10000;

    explicit BatchStore(uint64_t flush_threshold = kDefaultFlushThreshold) : flush_threshold_(flush_threshold) {}

    Status put(std::string_view table, std::string key, std::string value);
    // Appends the rows in order as one batch; no rows append nothing.
    Status put_rows(std::string_view table, KvPairs rows);
    // Appends a deletion marker and answers true when the key is present;
    // answers false and appends nothing otherwise.
    Result<bool> remove(std::string_view table, std::string key);
    // Appends a clone of the batch to the table's list.
    void append(std::string_view table, const columnar::RecordBatch& batch);
    // The table's batches in append order; empty when the table is absent.
    std::vector<columnar::RecordBatchRef> lookup(std::string_view table) const;
    // The value of the key's newest row; null when absent or deleted.
    Result<SharedBytes> get(std::string_view table, std::string_view key) const;
    // The table's entries with start <= key (and key < end when given), in
    // key order, as reads see them: the newest row of each key, a key whose
    // newest row is a deletion marker left out.
    Result<KvPairs> entries(std::string_view table, std::string_view start,
                            std::optional<std::string_view> end) const;
    std::vector<std::string> table_names() const;
    // Removes the table's list and lowers `pending` by its rows (the flush
    // into a read-optimized file takes batches out this way).
    std::vector<columnar::RecordBatchRef> take_table(std::string_view table);
    // Puts batches that take_table answered back at the head of the table's
    // list, before any appended since, and raises `pending` by their rows
    // (a flush that could not write them loses nothing).
    void restore_table(std::string_view table, std::vector<columnar::RecordBatchRef> batches);

    uint64_t pending() const { return pending_.load(); }
    uint64_t flush_threshold() const { return flush_threshold_; }
    bool flush_due() const { return pending() >= flush_threshold_; }

private:
    ShardedMap<std::vector<columnar::RecordBatchRef>> tables_;
    std::atomic<uint64_t> batch_seq_{0};  // counts appended batches; nothing reads it
    uint64_t flush_threshold_;
    std::atomic<uint64_t> pending_{0};
};

}  // namespace vyk
