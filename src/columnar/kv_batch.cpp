#include "columnar/kv_batch.hpp"

#include "columnar/builder.hpp"

namespace vyk::columnar {

SchemaRef kv_schema() {
    return make_schema({make_field("key", TypeId::Binary, false), make_field("value", TypeId::Binary, false)});
}

Result<RecordBatchRef> kv_batch_from_pairs(KvPairs pairs) {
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
    pairs.clear();
    VYK_ASSIGN(auto key_array, keys.finish());
    VYK_ASSIGN(auto value_array, values.finish());
    return RecordBatch::make(kv_schema(), {std::move(key_array), std::move(value_array)});
}

RecordBatchRef clone_record_batch(const RecordBatch& batch) { return batch.clone(); }

}  // namespace vyk::columnar
