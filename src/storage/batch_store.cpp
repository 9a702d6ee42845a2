#include "storage/batch_store.hpp"

namespace vyk {

using columnar::RecordBatchRef;

Status BatchStore::put(std::string_view table, std::string key, std::string value) {
    columnar::KvPairs pairs;
    pairs.emplace_back(std::move(key), std::move(value));
    VYK_ASSIGN(auto batch, columnar::kv_batch_from_pairs(std::move(pairs)));
    append(table, *batch);
    return {};
}

Result<bool> BatchStore::remove(std::string_view table, std::string key) {
    VYK_ASSIGN(auto found, get(table, key));
    if (!found) return false;
    VYK_TRY(put(table, std::move(key), std::string()));
    return true;
}

void BatchStore::append(std::string_view table, const columnar::RecordBatch& batch) {
    batch_seq_.fetch_add(1);
    RecordBatchRef shared = columnar::clone_record_batch(batch);
    pending_.fetch_add(shared->num_rows());
    tables_.upsert(
        table, [] { return std::vector<RecordBatchRef>(); },
        [&](std::vector<RecordBatchRef>& batches) { batches.push_back(std::move(shared)); });
}

std::vector<RecordBatchRef> BatchStore::lookup(std::string_view table) const {
    return tables_.get(table).value_or(std::vector<RecordBatchRef>());
}

Result<SharedBytes> BatchStore::get(std::string_view table, std::string_view key) const {
    auto batches = lookup(table);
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
            if (values.is_null(row)) continue;
            auto value = values.binary_value(row);
            if (value.empty()) return SharedBytes();  // deletion marker
            return make_shared_bytes(value);
        }
    }
    return SharedBytes();
}

std::vector<std::string> BatchStore::table_names() const { return tables_.keys(); }

std::vector<RecordBatchRef> BatchStore::take_table(std::string_view table) {
    std::vector<RecordBatchRef> batches = tables_.take(table).value_or(std::vector<RecordBatchRef>());
    uint64_t rows = 0;
    for (const auto& batch : batches) rows += batch->num_rows();
    pending_.fetch_sub(rows);
    return batches;
}

}  // namespace vyk
