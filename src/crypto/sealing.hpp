// Sealing values with an AEAD cipher, and opening them again.
//
// Sealed layout, n plaintext bytes becoming n + 28:
//
//   offset 0       12 bytes   nonce, drawn fresh from getrandom(2) per seal
//   offset 12      n bytes    ciphertext
//   offset 12 + n  16 bytes   authentication tag
//
// The associated data is bound into the tag but not stored: the opener
// supplies the same bytes the sealer used (a table's name for stored values,
// a fixed format label for the encrypted log). Opening fails on any altered
// byte, a wrong key, other associated data or the other algorithm, and its
// error never says which: the cipher's text is always "authentication
// failed". Both functions are safe to call from any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "crypto/encryption_config.hpp"

namespace vyk {

inline constexpr size_t kSealNonceSize = 12;
inline constexpr size_t kSealTagSize = 16;
inline constexpr size_t kSealOverhead = kSealNonceSize + kSealTagSize;

// The sealed bytes, or `Encryption` "AES-GCM-SIV encrypt+AAD failed: {}" /
// "ChaCha20 encrypt+AAD failed: {}" with the cipher's error text.
Result<std::string> encrypt_value(const EncryptionConfig& config, std::string_view plaintext,
                                  std::string_view associated_data);

// The plaintext, or `Encryption`: "encrypted data too short (missing nonce)"
// below 12 bytes, else "AES-GCM-SIV decrypt+AAD failed: authentication
// failed" / "ChaCha20 decrypt+AAD failed: authentication failed".
Result<std::string> decrypt_value(const EncryptionConfig& config, std::string_view sealed,
                                  std::string_view associated_data);

}  // namespace vyk
