// vyk_scan, vyk_range, vyk_scan_zero_copy and the getters of their results.
#include "c_api/frame.hpp"
#include "c_api/results.hpp"
#include "engine/scan.hpp"

using namespace vyk::c_api;

namespace {

ScanResult* to_scan_result(const vyk::KvPairs& pairs) {
    // The builder is sized to the pair count, so add never reaches its capacity limit. If a copy
    // throws, the builder's destructor frees what was already copied and the guard returns -3
    // without writing out_result.
    ScanResultBuilder builder(pairs.size());
    for (const vyk::KvPair& pair : pairs) builder.add(byte_span(pair.key), byte_span(pair.value));
    return builder.release();
}

}  // namespace

extern "C" {

int32_t vyk_scan(DatabaseHandle* db, const char* table, ScanResult** out_result) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, out_result)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        auto pairs = vyk::scan_table(*db->db, c_string(table));
        if (!pairs) return kEngineError;
        *out_result = to_scan_result(*pairs);
        return kOk;
    });
}

int32_t vyk_range(DatabaseHandle* db, const char* table, const uint8_t* start, size_t start_len,
                  const uint8_t* end, size_t end_len, ScanResult** out_result) {
    return guarded(kEngineError, [&]() -> int32_t {
        // start and end must be non-NULL even when their lengths are 0.
        if (!all_present(db, table, start, end, out_result)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        auto pairs = vyk::range_table(*db->db, c_string(table), bytes_view(start, start_len),
                                      bytes_view(end, end_len));
        if (!pairs) return kEngineError;
        *out_result = to_scan_result(*pairs);
        return kOk;
    });
}

int32_t vyk_scan_zero_copy(DatabaseHandle* db, const char* table, ZeroCopyResult** out_result) {
    return guarded(kEngineError, [&]() -> int32_t {
        if (!all_present(db, table, out_result)) return kNullPointer;
        if (!valid_utf8(table)) return kInvalidUtf8;
        // The engine's bound is reserved up front; when it covers the packed entries, the visit
        // appends without regrowing the buffer.
        auto bound = vyk::scan_size_bound(*db->db, c_string(table), 8);
        if (!bound) return kEngineError;
        ZeroCopyBuilder builder;
        builder.reserve(*bound);
        // Once one entry is too long, the later entries are skipped and the call fails with -3;
        // the builder's destructor then frees its buffer.
        bool fits = true;
        const auto visited = vyk::visit_table(*db->db, c_string(table), [&](std::string_view key, std::string_view value) {
            // A length of 2^32 or more has no room in the 4-byte field.
            if (fits) fits = builder.add(byte_span(key), byte_span(value));
        });
        if (!visited || !fits) return kEngineError;
        *out_result = builder.release();
        return kOk;
    });
}

// A NULL result counts as empty.
size_t vyk_scan_result_count(const ScanResult* result) { return result ? result->count : 0; }

static int32_t element_of(const CBytes* elements, size_t count, size_t index,
                          const uint8_t** out_ptr, size_t* out_len) {
    // An index at or past count returns -4 and leaves the out-parameters alone. This also covers a
    // zero-count result, whose arrays are NULL.
    if (index >= count) return kNotFound;
    *out_ptr = elements[index].data;
    *out_len = elements[index].len;
    return kOk;
}

int32_t vyk_scan_result_key(const ScanResult* result, size_t index, const uint8_t** out_key,
                            size_t* out_len) {
    if (!all_present(result, out_key, out_len)) return kNullPointer;
    // The pointer handed out is borrowed from the result and stays valid until
    // vyk_scan_result_free. A zero-length element yields the placeholder with length 0.
    return element_of(result->keys, result->count, index, out_key, out_len);
}

int32_t vyk_scan_result_value(const ScanResult* result, size_t index, const uint8_t** out_value,
                              size_t* out_len) {
    if (!all_present(result, out_value, out_len)) return kNullPointer;
    return element_of(result->values, result->count, index, out_value, out_len);
}

void vyk_scan_result_free(ScanResult* result) { free_scan_result(result); }

size_t vyk_zero_copy_result_count(const ZeroCopyResult* result) {
    return result ? static_cast<size_t>(result->count) : 0;
}

int32_t vyk_zero_copy_result_data(const ZeroCopyResult* result, const uint8_t** out_data,
                                  size_t* out_len) {
    // The bytes follow the packed layout of ZeroCopyResult; an empty result gives the placeholder
    // with len 0.
    if (!all_present(result, out_data, out_len)) return kNullPointer;
    *out_data = result->data;
    *out_len = result->len;
    return kOk;
}

void vyk_zero_copy_result_free(ZeroCopyResult* result) { free_zero_copy_result(result); }

}  // extern "C"
