// The key-value tables that hold data: those of a SQL table, and all of them.
//
// A SQL table's rows are stored not under its own name but in storage
// tables (named as catalog/storage_table_name.hpp says): the children
// "{table}__p_part_{n}" of a partitioned table (partitions 0 to count - 1,
// named after the table that the PartitionSpec records), else one
// "{table}__shard_{id}" per node of the database's `node_ring`, in the
// ring's node order. INSERT picks a row's shard on `node_ring_2`, built like
// `node_ring`, so every shard it writes is one of these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vyk {

class Database;

// The storage tables of `table` (exact name, case-sensitive), in order.
std::vector<std::string> storage_table_names(const Database& db, std::string_view table);

// The write tier's tables, then those of the primary store and of the
// secondary store when present, each name once, in that order.
Result<std::vector<std::string>> list_storage_tables(const Database& db);

}  // namespace vyk
