// EncryptedNativeWos: the native write-optimized store with every value
// sealed (crypto/sealing.hpp) under one `EncryptionConfig`.
//
// A value is sealed on its way into a table store and opened on its way
// out, the table's name being the associated data: a sealed value moved
// into another table's files does not open there. The native store below
// keeps the sealed bytes (nonce, ciphertext, tag: 28 bytes more than the
// value) like any other, so no value reaches the table files in clear.
// Keys stay in clear, as the store orders and finds entries by them, and
// deletion markers carry no value to seal.
//
// An opening that fails (another key, an altered byte, a value of another
// table) ends the read with the sealing's `Encryption` error; a read never
// answers unauthenticated bytes.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "crypto/encryption_config.hpp"
#include "storage/kv_pair.hpp"
#include "storage/native_wos/backend.hpp"
#include "util/bytes.hpp"

namespace vyk {

struct EncryptedNativeWos {
    std::shared_ptr<NativeWosBackend> native;
    EncryptionConfig config;
};

// Seals every value first, then stores the list as one insert: a sealing
// failure leaves the table store untouched.
Status encrypted_wos_insert_all(const EncryptedNativeWos& store, std::string_view table,
                                std::span<const SharedEntry> entries);

Status encrypted_wos_insert(const EncryptedNativeWos& store, std::string_view table, std::string_view key,
                            std::string_view value);

// The opened value stored under `key`; null when absent.
Result<SharedBytes> encrypted_wos_get(const EncryptedNativeWos& store, std::string_view table,
                                      std::string_view key);

// native_wos_delete only while `key` holds, once opened, exactly the bytes
// `value`; a value that does not open ends the call with its error.
Result<bool> encrypted_wos_delete_exact(const EncryptedNativeWos& store, std::string_view table,
                                        std::string_view key, std::string_view value);

// native_wos_visit_from with each value opened before `visit` sees it; the
// first value that does not open ends the walk with its error.
Status encrypted_wos_visit_from(const EncryptedNativeWos& store, std::string_view table, std::string_view from,
                                const EntryVisitor& visit);

}  // namespace vyk
