// EncryptionConfig: which AEAD cipher seals values, and its key.
//
// The key is a secret: `AeadKey` wipes its bytes when it is dropped and
// offers no way to print, format or serialise them; the cipher reads them
// through `bytes()` and nothing else should. A copy is a second secret that
// wipes itself in turn. Keys are never stored in a database's files.
#pragma once

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vyk {

enum class AeadAlgorithm : uint8_t {
    AesGcmSiv = 0,         // AES-256-GCM-SIV (RFC 8452)
    ChaCha20Poly1305 = 1,  // ChaCha20-Poly1305 (RFC 8439)
};

class AeadKey {
public:
    static constexpr size_t kSize = 32;

    explicit AeadKey(std::span<const uint8_t, kSize> bytes) { ::memcpy(bytes_.data(), bytes.data(), kSize); }
    AeadKey(const AeadKey&) = default;
    AeadKey& operator=(const AeadKey&) = default;
    // explicit_bzero, unlike memset, cannot be dropped as a dead store.
    ~AeadKey() { ::explicit_bzero(bytes_.data(), kSize); }

    std::span<const uint8_t, kSize> bytes() const { return bytes_; }

private:
    std::array<uint8_t, kSize> bytes_;
};

struct EncryptionConfig {
    AeadAlgorithm algorithm;
    AeadKey key;
};

}  // namespace vyk
