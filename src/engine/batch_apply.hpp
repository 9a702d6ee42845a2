// Batch apply: many key-value rows of one table written in one call.
//
// `insert_batch_apply` routes each row to the storage table that holds its
// key, as single inserts do (a partitioned table's rows may land in several
// partitions). The rows of each storage table form one group, in the order
// of their first appearance, keeping their own order; each group is logged
// as one batch record and then applied to the write tier. After all groups
// the flush test runs once, then the columnar policy and the view upkeep
// for each storage table. Unlike `insert_row` it keeps no index, takes no
// row ids, keeps no partition write statistics and counts no metric.
//
// A group of at least `parallel_min_rows` rows is applied on the database's
// own pool when that pool has two threads or more (storage/tier_batch.hpp
// tells how); on either path a key written several times in one batch ends
// with its last value.
//
// Nothing is undone when a step fails: groups applied before a failed log
// append stay, and a failed flush leaves every row applied.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"

namespace vyk {

class Database;

// Writes the rows into `table`; they are consumed.
Status insert_batch_apply(Database& db, std::string_view table, KvPairs rows);

}  // namespace vyk
