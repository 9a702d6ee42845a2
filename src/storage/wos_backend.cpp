/*
 * Routes each write-optimized-store operation to whichever of three backends the WosBackend
 * variant holds: an in-memory store, a native store, or an encrypted wrapper around a native
 * store. The encrypted branch has its own functions only for get, exact delete and the inserts.
 * Every other operation goes straight to its `native` member, because those operations neither
 * hand out nor store value bytes. The memory branch treats opening, dropping, flushing and log
 * bookkeeping as no-ops or empty answers. Native and encrypted gets pass through `present`, which
 * turns a null value into "none".
 */
#include "storage/wos_backend.hpp"

namespace vyk {

namespace {

// A native store's answer to a get, as a slice: none for a null value.
Result<std::optional<ByteSlice>> present(Result<SharedBytes> value) {
    // An error from the native get is passed on unchanged.
    if (!value) return fail(std::move(value).error());
    // A null SharedBytes is the native store's answer for an absent key.
    if (!*value) return std::nullopt;
    return ByteSlice::whole(std::move(*value));
}

}  // namespace

// Builds the in-memory backend. The native and encrypted variants are built elsewhere.
WosBackend new_memory_backend() { return {std::make_shared<MemoryWos>()}; }

Result<std::optional<ByteSlice>> wos_get(const WosBackend& backend, std::string_view table, std::string_view key) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Result<std::optional<ByteSlice>> {
                       return memory_wos_get(*memory, table, key);
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) -> Result<std::optional<ByteSlice>> {
                       return present(native_wos_get(*native, table, key));
                   },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) -> Result<std::optional<ByteSlice>> {
                       return present(encrypted_wos_get(*encrypted, table, key));
                   }},
        backend.store);
}

Result<uint64_t> wos_count(const WosBackend& backend, std::string_view table) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Result<uint64_t> {
                       return memory_wos_count(*memory, table);
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) { return native_wos_count(*native, table); },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       // Counting needs no decryption, so it asks the wrapped native store.
                       return native_wos_count(*encrypted->native, table);
                   }},
        backend.store);
}

Result<uint64_t> wos_scan_bound(const WosBackend& backend, std::string_view table, uint64_t per_entry) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Result<uint64_t> {
                       // The bound is per_entry times the entry count plus the payload bytes. With
                       // per_entry 32, 100 entries and 5000 payload bytes, that gives 8200.
                       return per_entry * memory_wos_count(*memory, table) + memory_wos_payload_bytes(*memory, table);
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) {
                       return native_wos_scan_bound(*native, table, per_entry);
                   },
                   // Sealed values are longer than what a scan hands out.
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       return native_wos_scan_bound(*encrypted->native, table, per_entry);
                   }},
        backend.store);
}

Result<bool> wos_delete(const WosBackend& backend, std::string_view table, std::string_view key) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Result<bool> {
                       return memory_wos_delete(*memory, table, key);
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) { return native_wos_delete(*native, table, key); },
                   // A deletion marker has no value to seal.
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       return native_wos_delete(*encrypted->native, table, key);
                   }},
        backend.store);
}

Result<bool> wos_delete_exact(const WosBackend& backend, std::string_view table, std::string_view key,
                              std::string_view value) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Result<bool> {
                       return memory_wos_delete_exact(*memory, table, key, value);
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) {
                       // The native store hands the stored bytes to the predicate, which deletes
                       // only on an exact byte match.
                       return native_wos_delete_if(*native, table, key, [&](std::string_view stored) -> Result<bool> {
                           return stored == value;
                       });
                   },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       // Stored values are sealed, so the comparison goes through the encrypted
                       // path rather than the native predicate.
                       return encrypted_wos_delete_exact(*encrypted, table, key, value);
                   }},
        backend.store);
}

Result<std::vector<std::string>> wos_table_names(const WosBackend& backend) {
    return std::visit(
        Overloaded{[](const std::shared_ptr<MemoryWos>& memory) -> Result<std::vector<std::string>> {
                       return memory_wos_table_names(*memory);
                   },
                   [](const std::shared_ptr<NativeWosBackend>& native) -> Result<std::vector<std::string>> {
                       return native->table_names();
                   },
                   [](const std::shared_ptr<const EncryptedNativeWos>& encrypted) -> Result<std::vector<std::string>> {
                       return encrypted->native->table_names();
                   }},
        backend.store);
}

Status wos_open_table(const WosBackend& backend, std::string_view table, TableUse use) {
    return std::visit(
        Overloaded{[](const std::shared_ptr<MemoryWos>&) -> Status { return {}; },
                   [&](const std::shared_ptr<NativeWosBackend>& native) { return native->open_table(table, use); },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       return encrypted->native->open_table(table, use);
                   }},
        backend.store);
}

Result<NativeWosBackend::PendingClaim> wos_open_for_write(const WosBackend& backend, std::string_view table) {
    using Claim = Result<NativeWosBackend::PendingClaim>;
    return std::visit(
        Overloaded{[](const std::shared_ptr<MemoryWos>&) -> Claim { return NativeWosBackend::PendingClaim(); },
                   [&](const std::shared_ptr<NativeWosBackend>& native) { return native->open_for_write(table); },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       return encrypted->native->open_for_write(table);
                   }},
        backend.store);
}

Status wos_insert(const WosBackend& backend, std::string_view table, std::string_view key, std::string_view value) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Status {
                       memory_wos_insert(*memory, table, key, value);
                       return {};
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) {
                       // The value's bytes are copied into a new SharedBytes before the native
                       // insert.
                       return native_wos_insert(*native, table, key, make_shared_bytes(value));
                   },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       // The value is handed over in plain form, and the encrypted path seals it
                       // before storing.
                       return encrypted_wos_insert(*encrypted, table, key, value);
                   }},
        backend.store);
}

Status wos_insert_all(const WosBackend& backend, std::string_view table,
                      std::span<const SharedEntry> entries) {
    return std::visit(
        Overloaded{[&](const std::shared_ptr<MemoryWos>& memory) -> Status {
                       memory_wos_insert_all(*memory, table, entries);
                       return {};
                   },
                   [&](const std::shared_ptr<NativeWosBackend>& native) {
                       return native_wos_insert_all(*native, table, entries);
                   },
                   [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                       return encrypted_wos_insert_all(*encrypted, table, entries);
                   }},
        backend.store);
}

Status wos_drop_table(const WosBackend& backend, std::string_view table) {
    // The memory backend has nothing to drop here and answers success.
    return std::visit(Overloaded{[](const std::shared_ptr<MemoryWos>&) -> Status { return {}; },
                                 [&](const std::shared_ptr<NativeWosBackend>& native) {
                                     return native_wos_drop_table(*native, table);
                                 },
                                 [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                                     return native_wos_drop_table(*encrypted->native, table);
                                 }},
                      backend.store);
}

Status wos_flush(const WosBackend& backend) {
    // Only the native stores, direct or wrapped, have anything to flush.
    return std::visit(Overloaded{[](const std::shared_ptr<MemoryWos>&) -> Status { return {}; },
                                 [](const std::shared_ptr<NativeWosBackend>& native) { return native_wos_flush(*native); },
                                 [](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                                     return native_wos_flush(*encrypted->native);
                                 }},
                      backend.store);
}

SyncedLogs wos_synced_logs(const WosBackend& backend, std::span<const std::string> leaving) {
    // The memory backend keeps no logs, so it answers an empty SyncedLogs.
    return std::visit(Overloaded{[](const std::shared_ptr<MemoryWos>&) { return SyncedLogs{}; },
                                 [&](const std::shared_ptr<NativeWosBackend>& native) {
                                     return native->synced_logs(leaving);
                                 },
                                 [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                                     return encrypted->native->synced_logs(leaving);
                                 }},
                      backend.store);
}

void wos_notes_recorded(const WosBackend& backend, const SyncedLogs& notes, bool durable) {
    // The memory backend ignores the notes.
    std::visit(Overloaded{[](const std::shared_ptr<MemoryWos>&) {},
                          [&](const std::shared_ptr<NativeWosBackend>& native) {
                              native->notes_recorded(notes, durable);
                          },
                          [&](const std::shared_ptr<const EncryptedNativeWos>& encrypted) {
                              encrypted->native->notes_recorded(notes, durable);
                          }},
               backend.store);
}

}  // namespace vyk
