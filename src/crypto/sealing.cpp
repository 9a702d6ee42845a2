/*
 * Seals and opens values with libgcrypt's AEAD modes, in the nonce, ciphertext, tag layout of
 * sealing.hpp. The encrypt_value and encrypt_value_with_nonce functions both funnel into seal and
 * differ only in where the nonce comes from: a fresh random draw, or the caller's bytes.
 * decrypt_value cuts its input at fixed offsets into nonce, ciphertext and tag. Every call builds
 * its own CipherContext keyed with the config, nonce and associated data. That context closes its
 * handle on every return path, so no cipher state is shared between calls beyond the one-time
 * library setup.
 */
#include "crypto/sealing.hpp"

#include <gcrypt.h>

#include <array>
#include <cstring>

#include "crypto/fixed_nonce_sealing.hpp"
#include "util/random_bytes.hpp"

namespace vyk {

namespace {

struct Cipher {
    int algorithm;
    int mode;
    const char* name;  // as the error texts call it
};

// Maps the enum onto libgcrypt's algorithm and mode ids, plus the name the error texts use;
// ChaCha20-Poly1305 reports itself as "ChaCha20", as the header's error texts say.
Cipher cipher_of(AeadAlgorithm algorithm) {
    switch (algorithm) {
        case AeadAlgorithm::AesGcmSiv:
            return {GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM_SIV, "AES-GCM-SIV"};
        case AeadAlgorithm::ChaCha20Poly1305:
            return {GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, "ChaCha20"};
    }
    // An out-of-range algorithm byte is refused by the cipher itself.
    return {GCRY_CIPHER_NONE, GCRY_CIPHER_MODE_NONE, "AEAD"};
}

// libgcrypt must be initialised once before any other call. A host that set
// it up itself keeps its own settings.
void ensure_gcrypt_initialised() {
    // A function-local static is initialised once, even when several threads make their first call
    // together, so the version check and the finishing call run at most once per process.
    static const bool initialised = [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)initialised;
}

// One keyed cipher context. Closing it wipes libgcrypt's copy of the key.
class CipherContext {
public:
    CipherContext() = default;
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    ~CipherContext() {
        if (handle_ != nullptr) gcry_cipher_close(handle_);
    }

    // The steps run in the order the library needs: open, key, nonce, then the associated data,
    // which must be given before any data is encrypted or decrypted. The first nonzero error code
    // is returned and the rest are skipped.
    gcry_error_t open(const Cipher& cipher, const EncryptionConfig& config,
                      std::span<const uint8_t, kSealNonceSize> nonce, std::string_view associated_data) {
        ensure_gcrypt_initialised();
        if (gcry_error_t e = gcry_cipher_open(&handle_, cipher.algorithm, cipher.mode, 0)) return e;
        const auto key = config.key.bytes();
        if (gcry_error_t e = gcry_cipher_setkey(handle_, key.data(), key.size())) return e;
        if (gcry_error_t e = gcry_cipher_setiv(handle_, nonce.data(), nonce.size())) return e;
        return gcry_cipher_authenticate(handle_, associated_data.data(), associated_data.size());
    }

    gcry_cipher_hd_t get() const { return handle_; }

private:
    gcry_cipher_hd_t handle_ = nullptr;
};

Result<std::string> seal(const EncryptionConfig& config, std::span<const uint8_t, kSealNonceSize> nonce,
                         std::string_view plaintext, std::string_view associated_data) {
    const Cipher cipher = cipher_of(config.algorithm);
    const auto refused = [&](gcry_error_t e) {
        return fail(err::Encryption{std::string(cipher.name) + " encrypt+AAD failed: " + gcry_strerror(e)});
    };
    // The output is sized up front; a 5-byte plaintext gives 33 bytes, with the nonce at 0-11, the
    // ciphertext at 12-16 and the tag at 17-32.
    std::string sealed(plaintext.size() + kSealOverhead, '\0');
    std::memcpy(sealed.data(), nonce.data(), kSealNonceSize);
    CipherContext context;
    if (gcry_error_t e = context.open(cipher, config, nonce, associated_data)) return refused(e);
    // Both modes take the whole message in one call, announced as final.
    if (gcry_error_t e = gcry_cipher_final(context.get())) return refused(e);
    if (gcry_error_t e = gcry_cipher_encrypt(context.get(), sealed.data() + kSealNonceSize, plaintext.size(),
                                             plaintext.data(), plaintext.size()))
        return refused(e);
    // The tag lands directly after the ciphertext, at offset 12 + n, filling the last 16 bytes of
    // the string.
    if (gcry_error_t e = gcry_cipher_gettag(context.get(), sealed.data() + kSealNonceSize + plaintext.size(),
                                            kSealTagSize))
        return refused(e);
    return sealed;
}

}  // namespace

Result<std::string> encrypt_value_with_nonce(const EncryptionConfig& config,
                                             std::span<const uint8_t, kSealNonceSize> nonce,
                                             std::string_view plaintext, std::string_view associated_data) {
    return seal(config, nonce, plaintext, associated_data);
}

Result<std::string> encrypt_value(const EncryptionConfig& config, std::string_view plaintext,
                                  std::string_view associated_data) {
    // A new nonce is drawn for each call. A failed draw is reported with the cipher's name, in the
    // same form as a cipher error.
    std::array<uint8_t, kSealNonceSize> nonce;
    if (Status drawn = fill_random(nonce); !drawn) {
        return fail(err::Encryption{std::string(cipher_of(config.algorithm).name) +
                                    " encrypt+AAD failed: no random nonce: " + drawn.error().display()});
    }
    return seal(config, nonce, plaintext, associated_data);
}

Result<std::string> decrypt_value(const EncryptionConfig& config, std::string_view sealed,
                                  std::string_view associated_data) {
    // Only inputs shorter than a nonce get their own message. Inputs of 12 to 27 bytes fall to the
    // uniform authentication failure below.
    if (sealed.size() < kSealNonceSize) return fail(err::Encryption{"encrypted data too short (missing nonce)"});
    const Cipher cipher = cipher_of(config.algorithm);
    // The same text for every cause, so that a failure tells an attacker
    // nothing about which check refused the input.
    const auto refused = [&] {
        return fail(err::Encryption{std::string(cipher.name) + " decrypt+AAD failed: authentication failed"});
    };
    if (sealed.size() < kSealOverhead) return refused();
    const auto* bytes = reinterpret_cast<const uint8_t*>(sealed.data());
    const std::span<const uint8_t, kSealNonceSize> nonce(bytes, kSealNonceSize);
    // Plaintext length is the input size minus 28, so a 40-byte sealed value opens to 12 bytes.
    const size_t length = sealed.size() - kSealOverhead;
    const uint8_t* ciphertext = bytes + kSealNonceSize;
    const uint8_t* tag = ciphertext + length;

    std::string plaintext(length, '\0');
    CipherContext context;
    // The library's error code is dropped here, as in every check below: any nonzero result
    // becomes the same refusal.
    if (context.open(cipher, config, nonce, associated_data)) return refused();
    // GCM-SIV derives its counter from the tag, so it needs the tag before
    // decrypting; Poly1305 checks it afterwards.
    const bool tag_first = cipher.mode == GCRY_CIPHER_MODE_GCM_SIV;
    if (tag_first && gcry_cipher_set_decryption_tag(context.get(), tag, kSealTagSize)) return refused();
    if (gcry_cipher_final(context.get())) return refused();
    if (gcry_cipher_decrypt(context.get(), plaintext.data(), length, ciphertext, length)) return refused();
    if (!tag_first && gcry_cipher_checktag(context.get(), tag, kSealTagSize)) return refused();
    // This point is reached only after every call returned zero, including the tag check for the
    // Poly1305 mode.
    return plaintext;
}

}  // namespace vyk
