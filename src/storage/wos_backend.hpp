// WosBackend: the handle of a table's write-optimized store, where the write
// tier's entries go when they are flushed.
//
// It holds one shared store: the in-memory `MemoryWos`, the file-backed
// `NativeWosBackend` (native_wos/backend.hpp), or that native store with its
// values sealed, `EncryptedNativeWos` (encrypted_native_wos.hpp), which no
// database builds by itself. The operations below seal and open for the
// last, so every caller sees plain values whatever the store. A `Database`
// holds two backends: `primary_wos` (always the memory store) and the
// optional `secondary_wos` (the native store of a file-based database);
// `select_wos_for_table` in engine/database.hpp picks between them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/overloaded.hpp"
#include "storage/encrypted_native_wos.hpp"
#include "storage/kv_pair.hpp"
#include "storage/memory_wos.hpp"
#include "storage/native_wos/backend.hpp"

namespace vyk {

struct WosBackend {
    std::variant<std::shared_ptr<MemoryWos>, std::shared_ptr<NativeWosBackend>,
                 std::shared_ptr<const EncryptedNativeWos>>
        store;
};

// The memory variant over a new, empty MemoryWos.
WosBackend new_memory_backend();

// The value stored under `key` in `table`; none when absent.
Result<std::optional<ByteSlice>> wos_get(const WosBackend& backend, std::string_view table, std::string_view key);

// The number of entries the store holds for `table`.
Result<uint64_t> wos_count(const WosBackend& backend, std::string_view table);

// At least the bytes of the keys and values the store holds for `table`,
// plus `per_entry` for each entry; scans size their results by it. Exact for
// the memory store; the native store answers a bound it takes from its
// layers without reading a page (TableStore::scan_bound).
Result<uint64_t> wos_scan_bound(const WosBackend& backend, std::string_view table, uint64_t per_entry);

// Removes `key` from `table`; answers whether the store held it.
Result<bool> wos_delete(const WosBackend& backend, std::string_view table, std::string_view key);

// wos_delete only while `key` holds exactly the (plain) bytes `value`, as
// one step under the table's lock: a value stored since stays.
Result<bool> wos_delete_exact(const WosBackend& backend, std::string_view table, std::string_view key,
                              std::string_view value);

// The names of the tables the store knows.
Result<std::vector<std::string>> wos_table_names(const WosBackend& backend);

// Succeeds when the store can hold `table` for `use`: the native stores
// open its store, refuse a name they cannot hold and, for a write, claim
// its files (native_wos/backend.hpp); the memory store holds any name.
// Writers ask before they log a write.
Status wos_open_table(const WosBackend& backend, std::string_view table, TableUse use);

// wos_open_table for a write yet to be logged: the claim it may make on
// the table's files is pending until the write keeps it, and taken back
// when the answer is dropped unkept (NativeWosBackend::open_for_write); the
// memory store makes none.
Result<NativeWosBackend::PendingClaim> wos_open_for_write(const WosBackend& backend, std::string_view table);

// Stores one entry, replacing the value of an existing key.
Status wos_insert(const WosBackend& backend, std::string_view table, std::string_view key, std::string_view value);

// Stores the entries of one table, replacing the values of existing keys;
// they come in key order, each key once (as a flush brings them).
Status wos_insert_all(const WosBackend& backend, std::string_view table,
                      std::span<const SharedEntry> entries);

// Removes `table` from the store: the native stores remove its files once
// they hide every row (NativeWosBackend::drop_table, whose caller has
// deleted every key first); the memory store, already empty of the
// table's rows, has nothing to do.
Status wos_drop_table(const WosBackend& backend, std::string_view table);

// Makes what the store holds durable: the native stores flush every table
// store; the memory store has nothing to do.
Status wos_flush(const WosBackend& backend);

// How far the native stores' table logs are known to be synced, the logs
// of `leaving` left out (NativeWosBackend::synced_logs); nothing for the
// memory store.
SyncedLogs wos_synced_logs(const WosBackend& backend, std::span<const std::string> leaving = {});

// Tells a native store that a checkpoint recorded `notes`
// (NativeWosBackend::notes_recorded); nothing for the memory store.
void wos_notes_recorded(const WosBackend& backend, const SyncedLogs& notes, bool durable);

// Calls fn(std::string_view key, const StoredValue& value) for each entry
// of `table` whose key is at least `from`, in key order, until fn answers
// false. fn must not touch the store. The native stores read their pages
// only from the one that may hold `from` on; a sealed value that does not
// open ends the walk with its error. Their values come without an owner, so
// StoredValue::share() copies them.
template <class Fn>
Status wos_visit_from(const WosBackend& backend, std::string_view table, std::string_view from, Fn&& fn) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Status {
                       memory_wos_visit_from(*memory, table, from, fn);
                       return {};
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) -> Status {
                       return native_wos_visit_from(*native, table, from, [&](std::string_view key, std::string_view value) {
                           return fn(key, StoredValue{value, nullptr});
                       });
                   },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) -> Status {
                       return encrypted_wos_visit_from(*encrypted, table, from,
                                                       [&](std::string_view key, std::string_view value) {
                                                           return fn(key, StoredValue{value, nullptr});
                                                       });
                   }},
        backend.store);
}

}  // namespace vyk
