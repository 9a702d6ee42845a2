// Sealing with a caller's nonce, for known-answer tests only.
//
// Reusing a nonce under one key breaks ChaCha20-Poly1305 outright and leaks
// equal plaintexts under AES-GCM-SIV, which is why `encrypt_value` never
// takes one. Engine code must not include this header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "crypto/encryption_config.hpp"
#include "crypto/sealing.hpp"

namespace vyk {

// `encrypt_value` with `nonce` in place of a fresh one.
Result<std::string> encrypt_value_with_nonce(const EncryptionConfig& config,
                                             std::span<const uint8_t, kSealNonceSize> nonce,
                                             std::string_view plaintext,
                                             std::string_view associated_data);

}  // namespace vyk
