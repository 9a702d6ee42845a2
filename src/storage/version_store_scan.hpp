// Reads of many entries of the write tier: a table's entries, a key interval
// of them, their count, and the tier's table names.
//
// Results are copies in key order; the tier is read without blocking its
// writers (a concurrent write may or may not be seen).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "storage/kv_pair.hpp"
#include "storage/version_store.hpp"

namespace vyk {

// Every entry of `table`; empty when the tier does not hold the table.
Result<KvPairs> write_tier_entries(const VersionStore& store, std::string_view table);

// The entries with start <= key < end; empty when start >= end.
Result<KvPairs> write_tier_range(const VersionStore& store, std::string_view table,
                                 std::string_view start, std::string_view end);

// The number of entries the tier holds for `table`.
uint64_t write_tier_count(const VersionStore& store, std::string_view table);

// The names of the tables the tier holds, in its map's order.
std::vector<std::string> write_tier_table_names(const VersionStore& store);

}  // namespace vyk
