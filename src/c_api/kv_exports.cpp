// Single-key, batch, version and delete exports, and vyk_count.
#include <optional>

#include "c_api/frame.hpp"
#include "engine/batch_apply.hpp"
#include "engine/crud.hpp"
#include "engine/delete.hpp"
#include "engine/scan.hpp"
#include "engine/versions.hpp"

using namespace vyk::c_api;

namespace {

// Hands a value to the host as a new C-heap buffer.
int32_t return_value(std::string_view value, uint8_t** out_value, size_t* out_len) {
    *out_value = copy_to_c_heap(byte_span(value));
    *out_len = value.size();
    // Reached only once the copy has succeeded and both out-parameters are set; had copy_to_c_heap
    // thrown, neither would have been written. An empty value leaves the shared placeholder with
    // length 0, which vyk_free_value skips.
    return kOk;
}

// The batch built from the host's parallel arrays, or nullopt when an element
// pointer is NULL under a non-zero length (which could only be read by
// dereferencing NULL).
std::optional<vyk::KvPairs> batch_from_arrays(const uint8_t* const* keys, const size_t* key_lens,
                                              const uint8_t* const* values, const size_t* value_lens,
                                              size_t count) {
    // Each row holds its own std::string copies, so nothing in the batch points into the host's
    // arrays once this returns.
    vyk::KvPairs rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // A NULL element with length 0 is taken as an empty key or value. For example, keys[i]
        // NULL with key_lens[i] 0 is accepted, but the same pointer with key_lens[i] 3 rejects the
        // whole batch before any row reaches the engine.
        if ((keys[i] == nullptr && key_lens[i] != 0) || (values[i] == nullptr && value_lens[i] != 0))
            return std::nullopt;
        rows.push_back({std::string(bytes_view(keys[i], key_lens[i])), std::string(bytes_view(values[i], value_lens[i]))});
    }
    // A count of 0 gives an empty batch, which still goes to insert_batch_apply.
    return rows;
}

}  // namespace

extern "C" {

int32_t vyk_insert(DatabaseHandle* db, const char* table, const uint8_t* key, size_t key_len,
                   const uint8_t* value, size_t value_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        // Unlike the batch path, key and value must be non-NULL here even when their length is 0.
        if (!all_present(db, table, key, value)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        auto inserted = vyk::insert_row(*db->db, c_string(table), bytes_view(key, key_len),
                                        bytes_view(value, value_len));
        return inserted ? kOk : kEngineError;
    });
}

int32_t vyk_insert_batch(DatabaseHandle* db, const char* table, const uint8_t* const* keys,
                         const size_t* key_lens, const uint8_t* const* values,
                         const size_t* value_lens, size_t count) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, keys, key_lens, values, value_lens)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        auto rows = batch_from_arrays(keys, key_lens, values, value_lens, count);
        // A NULL element under a non-zero length reports -1 after the table's UTF-8 check. This is
        // the one NULL check that comes after that check.
        if (!rows) return kNullPointer;
        return vyk::insert_batch_apply(*db->db, c_string(table), *std::move(rows)) ? kOk : kEngineError;
    });
}

int32_t vyk_insert_versioned(DatabaseHandle* db, const char* table, const uint8_t* key,
                             size_t key_len, const uint8_t* value, size_t value_len,
                             uint64_t commit_ts) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key, value)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        auto inserted = vyk::insert_versioned(*db->db, c_string(table), bytes_view(key, key_len),
                                              bytes_view(value, value_len), commit_ts);
        return inserted ? kOk : kEngineError;
    });
}

int32_t vyk_get(DatabaseHandle* db, const char* table, const uint8_t* key, size_t key_len,
                uint8_t** out_value, size_t* out_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key, out_value, out_len)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        // engine_get yields a failure or an optional. An error maps to -3 and an absent key maps
        // to -4, and neither case writes the out-parameters.
        auto value = vyk::engine_get(*db->db, c_string(table), bytes_view(key, key_len));
        if (!value) return kEngineError;
        if (!*value) return kNotFound;
        return return_value((*value)->bytes, out_value, out_len);
    });
}

int32_t vyk_get_snapshot(DatabaseHandle* db, const char* table, const uint8_t* key,
                         size_t key_len, uint64_t read_ts, uint8_t** out_value, size_t* out_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key, out_value, out_len)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        auto read = vyk::get_snapshot(*db->db, c_string(table), bytes_view(key, key_len), read_ts);
        if (!read) return kEngineError;
        // Any read kind other than Value counts as not found, and the out-parameters are left as
        // they were.
        if (read->kind != vyk::VersionRead::Kind::Value) return kNotFound;
        return return_value(read->value.bytes, out_value, out_len);
    });
}

int32_t vyk_delete(DatabaseHandle* db, const char* table, const uint8_t* key, size_t key_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        return vyk::delete_key(*db->db, c_string(table), bytes_view(key, key_len)) ? kOk : kEngineError;
    });
}

int32_t vyk_count(DatabaseHandle* db, const char* table, size_t* out_count) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, out_count)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        // On engine failure out_count keeps its old value; only success writes it, narrowed to
        // size_t.
        auto count = vyk::count_table_entries(*db->db, c_string(table));
        if (!count) return kEngineError;
        *out_count = static_cast<size_t>(*count);
        return kOk;
    });
}

}  // extern "C"
