/*
 * Converts between pair lists and two-column Binary key-value batches, and merges and key-sorts
 * such batches. Sorting runs lexsort_to_indices and then take_record_batch; merging runs
 * concat_batches after every schema has been compared with the first.
 */
#include "columnar/kv_batch.hpp"

#include "columnar/builder.hpp"
#include "columnar/kernels/concat.hpp"
#include "columnar/kernels/selection.hpp"
#include "columnar/kernels/sort.hpp"

namespace vyk::columnar {

SchemaRef kv_schema() {
    return make_schema({make_field("key", TypeId::Binary, false), make_field("value", TypeId::Binary, false)});
}

Result<RecordBatchRef> kv_batch_from_pairs(KvPairs pairs) {
    // The first pass totals the bytes so each builder reserves its data buffer once; for example,
    // pairs ("ab","x") and ("c","yz") reserve 3 key bytes and 3 value bytes.
    size_t key_bytes = 0, value_bytes = 0;
    for (const auto& [key, value] : pairs) {
        key_bytes += key.size();
        value_bytes += value.size();
    }
    BinaryBuilder keys(TypeId::Binary, pairs.size(), key_bytes);
    BinaryBuilder values(TypeId::Binary, pairs.size(), value_bytes);
    for (const auto& [key, value] : pairs) {
        keys.append(key);
        values.append(value);
    }
    // `pairs` is owned by this call, so clearing it frees its strings before the arrays are
    // finished.
    pairs.clear();
    VYK_ASSIGN(auto key_array, keys.finish());
    VYK_ASSIGN(auto value_array, values.finish());
    return RecordBatch::make(kv_schema(), {std::move(key_array), std::move(value_array)});
}

RecordBatchRef clone_record_batch(const RecordBatch& batch) { return batch.clone(); }

Result<RecordBatchRef> merge_batches(std::vector<RecordBatchRef> batches) {
    if (batches.empty()) return RecordBatch::empty(kv_schema());
    // A single batch is returned as it is, without comparing its schema to kv_schema.
    if (batches.size() == 1) return std::move(batches.front());
    const SchemaRef& schema = batches.front()->schema();
    // Schemas compare by value, the first batch included, and any mismatch stops the merge before
    // concatenation.
    for (const RecordBatchRef& batch : batches)
        if (!(*batch->schema() == *schema)) return fail(err::Schema{"Cannot merge batches with different schemas"});
    return concat_batches(schema, batches);
}

Result<RecordBatchRef> sort_batch_by_key(const RecordBatch& batch) {
    if (batch.num_rows() == 0) return batch.clone();
    // The row position as second key makes the unstable sort keep the order
    // of equal keys.
    PrimitiveBuilder<uint32_t> positions(TypeId::UInt32, batch.num_rows());
    for (uint32_t row = 0; row < batch.num_rows(); ++row) positions.append(row);
    // Both keys sort ascending, so for keys b, a, b at rows 0, 1, 2 the order is 1, 0, 2.
    VYK_ASSIGN(ArrayRef order, lexsort_to_indices({{batch.column(0)}, {positions.finish()}}));
    return take_record_batch(batch, *order);
}

Result<KvPairs> kv_batch_to_pairs(const RecordBatch& batch) {
    if (batch.num_rows() == 0) return KvPairs{};
    if (batch.num_columns() != 2)
        return fail(err::Schema{"Expected 2 columns (key, value), got " + std::to_string(batch.num_columns())});
    const Array& keys = *batch.column(0);
    const Array& values = *batch.column(1);
    if (keys.type_id() != TypeId::Binary) return fail(err::Schema{"Key column is not Binary"});
    if (values.type_id() != TypeId::Binary) return fail(err::Schema{"Value column is not Binary"});
    KvPairs pairs;
    pairs.reserve(batch.num_rows());
    // Each value is copied into its own std::string, so the pairs stay valid after the batch is
    // gone.
    const auto bytes = [](const Array& array, size_t row) {
        return array.is_null(row) ? std::string() : std::string(array.binary_value(row));
    };
    for (size_t row = 0; row < batch.num_rows(); ++row) pairs.emplace_back(bytes(keys, row), bytes(values, row));
    return pairs;
}

}  // namespace vyk::columnar
