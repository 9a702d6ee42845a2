// WosBackend: the handle of a table's write-optimized store, where the write
// tier's entries go when they are flushed.
//
// It holds one shared store. Today that is the in-memory `MemoryWos`; the
// file-backed native store and its sealed variant join `store` as further
// alternatives with the durable storage. A `Database` holds two backends:
// `primary_wos` (always the memory store) and the optional `secondary_wos`
// (the native store of a file-based database); `select_wos_for_table` in
// engine/database.hpp picks between them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/error.hpp"
#include "storage/kv_pair.hpp"
#include "storage/memory_wos.hpp"

namespace vyk {

struct WosBackend {
    std::variant<std::shared_ptr<MemoryWos>> store;
};

// The memory variant over a new, empty MemoryWos.
WosBackend new_memory_backend();

// The value stored under `key` in `table`; null when absent.
Result<SharedBytes> wos_get(const WosBackend& backend, std::string_view table,
                            std::string_view key);

// Every entry of `table`, in key order.
Result<KvPairs> wos_scan_table(const WosBackend& backend, std::string_view table);

// The entries of `table` with start <= key < end, in key order; empty when
// start >= end.
Result<KvPairs> wos_range(const WosBackend& backend, std::string_view table,
                          std::string_view start, std::string_view end);

// The number of entries the store holds for `table`.
Result<uint64_t> wos_count(const WosBackend& backend, std::string_view table);

// The names of the tables the store knows.
Result<std::vector<std::string>> wos_table_names(const WosBackend& backend);

// Stores the entries of one table, replacing the values of existing keys.
Status wos_insert_all(const WosBackend& backend, std::string_view table,
                      std::span<const SharedEntry> entries);

}  // namespace vyk
