// WosBackend: the handle of a table's write-optimized store, where the write
// tier's entries go when they are flushed.
//
// It holds one shared store, which is always the in-memory `MemoryWos`: the
// file-backed stores do not exist yet. A `Database` holds `primary_wos` and
// an optional `secondary_wos`, which no constructor sets;
// `select_wos_for_table` in engine/database.hpp picks between them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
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

// The number of entries the store holds for `table`.
Result<uint64_t> wos_count(const WosBackend& backend, std::string_view table);

// Removes `key` from `table`; answers whether the store held it.
Result<bool> wos_delete(const WosBackend& backend, std::string_view table, std::string_view key);

// The names of the tables the store knows.
Result<std::vector<std::string>> wos_table_names(const WosBackend& backend);

// Stores the entries of one table, replacing the values of existing keys.
Status wos_insert_all(const WosBackend& backend, std::string_view table,
                      std::span<const SharedEntry> entries);

// Calls fn(const std::string& key, const SharedBytes& value) for each entry
// of `table` whose key is at least `from`, in key order, until fn answers
// false. fn must not touch the store.
template <class Fn>
Status wos_visit_from(const WosBackend& backend, std::string_view table, std::string_view from, Fn&& fn) {
    return std::visit(
        [&](const std::shared_ptr<MemoryWos>& memory) -> Status {
            memory_wos_visit_from(*memory, table, from, fn);
            return {};
        },
        backend.store);
}

}  // namespace vyk
