// Single-key, batch, version and delete exports, and vyk_count.
#include "c_api/frame.hpp"
#include "engine/database.hpp"
#include "engine/scan.hpp"

using namespace vyk::c_api;

extern "C" {

int32_t vyk_insert(DatabaseHandle* db, const char* table, const uint8_t* key, size_t key_len,
                   const uint8_t* value, size_t value_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key, value)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        return kEngineError;
    });
}

int32_t vyk_insert_batch(DatabaseHandle* db, const char* table, const uint8_t* const* keys,
                         const size_t* key_lens, const uint8_t* const* values,
                         const size_t* value_lens, size_t count) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, keys, key_lens, values, value_lens)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        return kEngineError;
    });
}

int32_t vyk_insert_versioned(DatabaseHandle* db, const char* table, const uint8_t* key,
                             size_t key_len, const uint8_t* value, size_t value_len,
                             uint64_t commit_ts) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key, value)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        return kEngineError;
    });
}

int32_t vyk_get(DatabaseHandle* db, const char* table, const uint8_t* key, size_t key_len,
                uint8_t** out_value, size_t* out_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key, out_value, out_len)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        return kEngineError;
    });
}

int32_t vyk_get_snapshot(DatabaseHandle* db, const char* table, const uint8_t* key,
                         size_t key_len, uint64_t read_ts, uint8_t** out_value, size_t* out_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key, out_value, out_len)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        return kEngineError;
    });
}

int32_t vyk_delete(DatabaseHandle* db, const char* table, const uint8_t* key, size_t key_len) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, key)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        return kEngineError;
    });
}

int32_t vyk_count(DatabaseHandle* db, const char* table, size_t* out_count) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, out_count)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        auto count = vyk::count_table_entries(*db->db, c_string(table));
        if (!count) return kEngineError;
        *out_count = static_cast<size_t>(*count);
        return kOk;
    });
}

}  // extern "C"
