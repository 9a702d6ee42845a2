// Batches of key-value rows applied to one table of the write tier, as given
// (no routing, no log), over whichever variant the tier holds.
//
// The sequential form applies the rows in order, so a key written several
// times ends with its last value. The parallel form applies a batch for the
// skip-list variant too small for two runs of kRowsPerRun (tier_batch.cpp)
// in the sequential form, since handing it to the pool would cost more than
// it saves; else it first leaves only the
// last row of each key (the dropped rows still count as pending writes), then
// applies contiguous runs of the rows at the same time on the pool: with each
// key left once, the order between runs cannot matter, and a run keeps the
// rows' order, which host batches often have sorted, so its inserts walk
// nearby keys. In the batch variant every row becomes a one-row batch; every
// row is attempted and the first failure in row order is answered.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"

namespace vyk {

class ThreadPool;
struct VersionStore;

// Writes the rows, consumed, in order into `table` of the tier.
Status apply_batch(VersionStore& tier, std::string_view table, KvPairs rows);

// Writes the rows, consumed, into `table` of the tier in runs on `pool`.
Status apply_batch_in_parallel(VersionStore& tier, std::string_view table, KvPairs rows, ThreadPool& pool);

}  // namespace vyk
