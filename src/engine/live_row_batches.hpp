// The SQL rows of one storage table decoded into batches of a schema, as
// the cache's loads and UPDATE and DELETE read them.
//
// The rows are those of visit_live_rows (engine/scan.hpp), read as a visit
// and decoded a run at a time (storage/stored_rows.hpp): each run's values
// are copied into one buffer that every run reuses, so a read of any size
// holds the bytes of one run beside its batches, whether the store shares
// its values or rebuilds them as it reads. A run holds at most
// kDecodedRunRows rows and kDecodedRunBytes bytes of values; a larger value
// is decoded by itself. The buffer comes from util/large_buffer.hpp, whose
// spare mappings keep it faulted in for the next read: fresh pages for
// every read cost more than the decoding.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"
#include "storage/columnar_cache.hpp"

namespace vyk {

class Database;

inline constexpr size_t kDecodedRunRows = ColumnarCache::kCoalescedRows;
inline constexpr size_t kDecodedRunBytes = size_t{32} << 20;

// The rows' columns under `schema`, in key order, a batch per run (none for
// no rows); `on_key` sees each row's key in the same order. Fails with a
// scan's or the decoder's error.
Result<std::vector<columnar::RecordBatchRef>> live_row_batches(const Database& db, std::string_view table,
                                                               const columnar::SchemaRef& schema,
                                                               const std::function<void(std::string_view key)>& on_key);

}  // namespace vyk
