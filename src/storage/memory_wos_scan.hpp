// Reads of many entries of the memory store: a table's entries, a key
// interval of them and their count. Each runs under the store's read lock and
// answers copies in key order.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/kv_pair.hpp"
#include "storage/memory_wos.hpp"

namespace vyk {

// Every entry of `table`; empty when the store has no map for it.
KvPairs memory_wos_scan_table(const MemoryWos& store, std::string_view table);

// The entries with start <= key < end; empty when start >= end.
KvPairs memory_wos_range(const MemoryWos& store, std::string_view table, std::string_view start,
                         std::string_view end);

// The number of keys in the table's map.
uint64_t memory_wos_count(const MemoryWos& store, std::string_view table);

}  // namespace vyk
