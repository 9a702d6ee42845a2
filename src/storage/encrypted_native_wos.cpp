/*
 * Seals values with the store's EncryptionConfig before they reach the native write-optimized
 * store, and opens them after they come back. The table name is always passed, so a value opens
 * only under its own table. Keys go through unchanged. Each write seals first and calls the native
 * store only once sealing has succeeded. Each read calls the native store first and then decrypts
 * what it answers.
 */
#include "storage/encrypted_native_wos.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/sealing.hpp"

namespace vyk {

Status encrypted_wos_insert_all(const EncryptedNativeWos& store, std::string_view table,
                                std::span<const SharedEntry> entries) {
    std::vector<SharedEntry> sealed;
    sealed.reserve(entries.size());
    for (const SharedEntry& entry : entries) {
        VYK_ASSIGN(std::string value, encrypt_value(store.config, entry.value.bytes, table));
        // Each sealed value gets its own shared string, and the slice covers all of it; the key
        // keeps viewing the caller's bytes.
        sealed.push_back({entry.key, ByteSlice::whole(std::make_shared<const std::string>(std::move(value)))});
    }
    return native_wos_insert_all(*store.native, table, sealed);
}

Status encrypted_wos_insert(const EncryptedNativeWos& store, std::string_view table, std::string_view key,
                            std::string_view value) {
    VYK_ASSIGN(std::string sealed, encrypt_value(store.config, value, table));
    return native_wos_insert(*store.native, table, key, std::make_shared<const std::string>(std::move(sealed)));
}

Result<SharedBytes> encrypted_wos_get(const EncryptedNativeWos& store, std::string_view table,
                                      std::string_view key) {
    VYK_ASSIGN(SharedBytes sealed, native_wos_get(*store.native, table, key));
    // A null answer means the key is absent, and it is passed on without decrypting.
    if (!sealed) return SharedBytes{};
    VYK_ASSIGN(std::string value, decrypt_value(store.config, *sealed, table));
    return std::make_shared<const std::string>(std::move(value));
}

Result<bool> encrypted_wos_delete_exact(const EncryptedNativeWos& store, std::string_view table,
                                        std::string_view key, std::string_view value) {
    // The predicate compares opened bytes, so it is the plaintext that must match; a decrypt
    // failure becomes the predicate's error and ends the call.
    return native_wos_delete_if(*store.native, table, key, [&](std::string_view sealed) -> Result<bool> {
        VYK_ASSIGN(const std::string opened, decrypt_value(store.config, sealed, table));
        return opened == value;
    });
}

Status encrypted_wos_visit_from(const EncryptedNativeWos& store, std::string_view table, std::string_view from,
                                const EntryVisitor& visit) {
    // The native visitor answers only a bool, so the first decrypt error is kept here and the walk
    // is stopped by answering false. The native store's own error is checked first, by VYK_TRY,
    // and then this one.
    std::optional<EngineError> refused;
    VYK_TRY(native_wos_visit_from(*store.native, table, from, [&](std::string_view key, std::string_view sealed) {
        auto value = decrypt_value(store.config, sealed, table);
        if (!value) {
            refused = std::move(value).error();
            return false;
        }
        return visit(key, *value);
    }));
    if (refused) return fail(std::move(*refused));
    return {};
}

}  // namespace vyk
