/*
 * Keeps each table as a list of key-value record batches, oldest first, and answers reads with the
 * newest row of a key: get scans backwards for one key, while entries merges, filters, sorts and
 * keeps the last row of each key. Every write goes through append, which also raises the pending
 * row count.
 */
#include "storage/batch_store.hpp"

#include "columnar/builder.hpp"
#include "columnar/kernels/selection.hpp"

namespace vyk {

using columnar::RecordBatch;
using columnar::RecordBatchRef;

namespace {

// The rows of `merged` that are writes (key and value not null) with
// start <= key (< end when given).
Result<RecordBatchRef> written_rows_in(const RecordBatch& merged, std::string_view start,
                                       std::optional<std::string_view> end) {
    // An empty batch is answered as a copy before the column checks, so it needs no key column.
    if (merged.num_rows() == 0) return merged.clone();
    if (merged.num_columns() == 0 || merged.column(0)->type_id() != columnar::TypeId::Binary)
        return fail(err::Storage{"Key column is not BinaryArray"});
    const columnar::Array& keys = *merged.column(0);
    // A batch without a value column fails later, when it becomes pairs.
    const columnar::Array* values = merged.num_columns() > 1 ? merged.column(1).get() : nullptr;
    columnar::BooleanBuilder keep(merged.num_rows());
    for (size_t row = 0; row < merged.num_rows(); ++row) {
        if (keys.is_null(row) || (values && values->is_null(row))) {
            keep.append(false);
            continue;
        }
        const std::string_view key = keys.binary_value(row);
        // Keeps start <= key < end in byte order: with start "b" and end "d", keys "b" and "c"
        // stay and "d" goes; with no end, every key from "b" on stays.
        keep.append(!ByteLess{}(key, start) && (!end || ByteLess{}(key, *end)));
    }
    return columnar::filter_record_batch(merged, *keep.finish());
}

// Rows sorted by key with equal keys in write order: keeps the last row of
// each key, unless it is a deletion marker.
KvPairs newest_per_key(columnar::KvPairs rows) {
    KvPairs newest;
    newest.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        auto& [key, value] = rows[i];
        // Only the last row of a run of equal keys counts: rows (a,1), (a,2), (b,"") give a=2, and
        // b is left out because its newest row is a deletion marker.
        if (i + 1 < rows.size() && rows[i + 1].first == key) continue;
        if (value.empty()) continue;
        newest.push_back({std::move(key), std::move(value)});
    }
    return newest;
}

}  // namespace

Status BatchStore::put(std::string_view table, std::string key, std::string value) {
    KvPairs rows;
    rows.push_back({std::move(key), std::move(value)});
    return put_rows(table, std::move(rows));
}

Status BatchStore::put_rows(std::string_view table, KvPairs rows) {
    if (rows.empty()) return {};
    columnar::KvPairs pairs;
    pairs.reserve(rows.size());
    for (KvPair& row : rows) pairs.emplace_back(std::move(row.key), std::move(row.value));
    VYK_ASSIGN(auto batch, columnar::kv_batch_from_pairs(std::move(pairs)));
    append(table, *batch);
    return {};
}

Result<bool> BatchStore::remove(std::string_view table, std::string key) {
    // A deleted key reads as absent, so a second remove of it answers false.
    VYK_ASSIGN(auto found, get(table, key));
    if (!found) return false;
    VYK_TRY(put(table, std::move(key), std::string()));
    return true;
}

void BatchStore::append(std::string_view table, const columnar::RecordBatch& batch) {
    batch_seq_.fetch_add(1);
    RecordBatchRef shared = columnar::clone_record_batch(batch);
    // pending_ counts rows, not batches: a put_rows of three rows raises it by three.
    pending_.fetch_add(shared->num_rows());
    // The factory makes an empty list the first time a table is written; the batch then joins the
    // end, which keeps the list oldest first.
    tables_.upsert(
        table, [] { return std::vector<RecordBatchRef>(); },
        [&](std::vector<RecordBatchRef>& batches) { batches.push_back(std::move(shared)); });
}

std::vector<RecordBatchRef> BatchStore::lookup(std::string_view table) const {
    // value_or answers the vector by value, so the caller's list is not changed by later appends.
    return tables_.get(table).value_or(std::vector<RecordBatchRef>());
}

Result<SharedBytes> BatchStore::get(std::string_view table, std::string_view key) const {
    auto batches = lookup(table);
    // Searches the newest batch first and each batch from its last row, so the first match is the
    // newest write of the key.
    for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch) {
        const auto& b = **batch;
        if (b.num_rows() == 0) continue;
        const auto& keys = *b.column(0);
        if (keys.type_id() != columnar::TypeId::Binary) return fail(err::Storage{"Key column is not BinaryArray"});
        for (size_t row = b.num_rows(); row-- > 0;) {
            if (keys.is_null(row) || keys.binary_value(row) != key) continue;
            if (b.num_columns() < 2 || b.column(1)->type_id() != columnar::TypeId::Binary)
                return fail(err::Storage{"Value column is not BinaryArray"});
            const auto& values = *b.column(1);
            // A null value is no write; the search goes on to older rows.
            if (values.is_null(row)) continue;
            auto value = values.binary_value(row);
            if (value.empty()) return SharedBytes();  // deletion marker
            return make_shared_bytes(value);
        }
    }
    return SharedBytes();
}

Result<KvPairs> BatchStore::entries(std::string_view table, std::string_view start,
                                    std::optional<std::string_view> end) const {
    std::vector<RecordBatchRef> batches = lookup(table);
    if (batches.empty()) return KvPairs{};
    VYK_ASSIGN(RecordBatchRef merged, columnar::merge_batches(std::move(batches)));
    VYK_ASSIGN(RecordBatchRef kept, written_rows_in(*merged, start, end));
    VYK_ASSIGN(RecordBatchRef sorted, columnar::sort_batch_by_key(*kept));
    VYK_ASSIGN(columnar::KvPairs rows, columnar::kv_batch_to_pairs(*sorted));
    return newest_per_key(std::move(rows));
}

std::vector<std::string> BatchStore::table_names() const { return tables_.keys(); }

namespace {

uint64_t rows_of(const std::vector<RecordBatchRef>& batches) {
    uint64_t rows = 0;
    for (const auto& batch : batches) rows += batch->num_rows();
    return rows;
}

}  // namespace

std::vector<RecordBatchRef> BatchStore::take_table(std::string_view table) {
    std::vector<RecordBatchRef> batches = tables_.take(table).value_or(std::vector<RecordBatchRef>());
    // Lowers pending by exactly the rows taken, so the rows of other tables still count toward the
    // threshold.
    pending_.fetch_sub(rows_of(batches));
    return batches;
}

void BatchStore::restore_table(std::string_view table, std::vector<RecordBatchRef> batches) {
    if (batches.empty()) return;
    pending_.fetch_add(rows_of(batches));
    tables_.upsert(
        table, [] { return std::vector<RecordBatchRef>(); },
        [&](std::vector<RecordBatchRef>& list) { list.insert(list.begin(), batches.begin(), batches.end()); });
}

}  // namespace vyk
