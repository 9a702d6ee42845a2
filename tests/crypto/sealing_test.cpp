// Sealing and opening values: the published AEAD test vectors, the sealed
// layout, fresh nonces, every refusal with its text, and the key's wiping.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <new>
#include <string>

#include "crypto/fixed_nonce_sealing.hpp"
#include "crypto/sealing.hpp"

namespace vyk {
namespace {

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored, and std::stoi
// throws on text that is not hex.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// Bytes are copied into a zero-filled array, so a shorter hex string leaves the rest of the key
// zero.
AeadKey key_from_hex(std::string_view hex) {
    const std::string bytes = from_hex(hex);
    std::array<uint8_t, AeadKey::kSize> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return AeadKey(key);
}

// Every key byte takes the same fill, so a different fill (0x43 below) gives a different key under
// the same algorithm.
EncryptionConfig config_with(AeadAlgorithm algorithm, uint8_t fill = 0x42) {
    std::array<uint8_t, AeadKey::kSize> key;
    key.fill(fill);
    return {algorithm, AeadKey(key)};
}

// Every field but plaintext is hex text; plaintext holds raw bytes in a std::string so that
// embedded zero bytes survive.
struct KnownAnswer {
    const char* name;
    AeadAlgorithm algorithm;
    const char* key;
    const char* nonce;
    const char* associated_data;
    std::string plaintext;
    const char* ciphertext_and_tag;
};

const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// RFC 8452 appendix C.2 (AEAD_AES_256_GCM_SIV) and RFC 8439 section 2.8.2.
const KnownAnswer kKnownAnswers[] = {
    {"GcmSivEmpty", AeadAlgorithm::AesGcmSiv,
     "0100000000000000000000000000000000000000000000000000000000000000", "030000000000000000000000", "", "",
     "07f5f4169bbf55a8400cd47ea6fd400f"},
    {"GcmSivEightBytes", AeadAlgorithm::AesGcmSiv,
     "0100000000000000000000000000000000000000000000000000000000000000", "030000000000000000000000", "",
     from_hex("0100000000000000"), "c2ef328e5c71c83b843122130f7364b761e0b97427e3df28"},
    {"GcmSivWithAssociatedData", AeadAlgorithm::AesGcmSiv,
     "0100000000000000000000000000000000000000000000000000000000000000", "030000000000000000000000", "01",
     from_hex("0200000000000000"), "1de22967237a813291213f267e3b452f02d01ae33e4ec854"},
    {"GcmSivRandomKeyEmpty", AeadAlgorithm::AesGcmSiv,
     "e66021d5eb8e4f4066d4adb9c33560e4f46e44bb3da0015c94f7088736864200", "e0eaf5284d884a0e77d31646", "", "",
     "169fbb2fbf389a995f6390af22228a62"},
    {"GcmSivRandomKeyThreeBytes", AeadAlgorithm::AesGcmSiv,
     "bae8e37fc83441b16034566b7a806c46bb91c3c5aedb64a6c590bc84d1a5e269", "e4b47801afc0577e34699b9e",
     "4fbdc66f14", from_hex("671fdd"), "0eaccb93da9bb81333aee0c785b240d319719d"},
    {"ChaCha20Poly1305Sunscreen", AeadAlgorithm::ChaCha20Poly1305,
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f", "070000004041424344454647",
     "50515253c0c1c2c3c4c5c6c7", kSunscreen,
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
     "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
     "3ff4def08e4b7a9de576d26586cec64b6116"
     "1ae10b594f09e26a7e902ecbd0600691"},
};

class KnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

// Sealing with the vector's nonce must give exactly the nonce followed by the published ciphertext
// and tag, and opening must return the plaintext.
TEST_P(KnownAnswerTest, SealsToTheVectorAndOpensBack) {
    const KnownAnswer& v = GetParam();
    const EncryptionConfig config{v.algorithm, key_from_hex(v.key)};
    const std::string nonce_bytes = from_hex(v.nonce);
    std::array<uint8_t, kSealNonceSize> nonce;
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    const std::string aad = from_hex(v.associated_data);

    auto sealed = encrypt_value_with_nonce(config, nonce, v.plaintext, aad);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().display();
    EXPECT_EQ(*sealed, nonce_bytes + from_hex(v.ciphertext_and_tag));

    auto opened = decrypt_value(config, *sealed, aad);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(*opened, v.plaintext);
}

// The lambda turns each vector's name into its test name suffix.
INSTANTIATE_TEST_SUITE_P(Rfc, KnownAnswerTest, ::testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

class SealingTest : public ::testing::TestWithParam<AeadAlgorithm> {
protected:
    // Wrong associated data, a wrong key, a flipped byte, the other algorithm's seal and a short
    // input that still holds a nonce all give this one text, so the test cannot tell which check
    // failed.
    static std::string open_failure() {
        return GetParam() == AeadAlgorithm::AesGcmSiv ? "AES-GCM-SIV decrypt+AAD failed: authentication failed"
                                                      : "ChaCha20 decrypt+AAD failed: authentication failed";
    }
    static AeadAlgorithm other_algorithm() {
        return GetParam() == AeadAlgorithm::AesGcmSiv ? AeadAlgorithm::ChaCha20Poly1305 : AeadAlgorithm::AesGcmSiv;
    }
    // An ASSERT in this helper returns only from the helper, and the calling test goes on to its
    // next check.
    static void expect_refused(const Result<std::string>& opened, const std::string& text) {
        ASSERT_FALSE(opened.has_value());
        ASSERT_TRUE(opened.error().is<err::Encryption>());
        EXPECT_EQ(opened.error().as<err::Encryption>()->text, text);
    }

    // Built from GetParam() when each test object is constructed, with every key byte 0x42.
    const EncryptionConfig config_ = config_with(GetParam());
};

// An empty value seals to the 12-byte nonce plus a 16-byte tag and nothing else.
TEST_P(SealingTest, EmptyValueSealsToTwentyEightBytes) {
    auto sealed = encrypt_value(config_, "", "t");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), 28u);
    EXPECT_EQ(decrypt_value(config_, *sealed, "t"), "");
}

TEST_P(SealingTest, EverySealTakesAFreshNonce) {
    const std::string value(1000, 'v');
    auto first = encrypt_value(config_, value, "t");
    auto second = encrypt_value(config_, value, "t");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), value.size() + kSealOverhead);
    // Nonces come fresh for each seal, so two seals of one value under one key differ even in
    // their first twelve bytes.
    EXPECT_NE(first->substr(0, kSealNonceSize), second->substr(0, kSealNonceSize));
    EXPECT_NE(*first, *second);
    EXPECT_EQ(decrypt_value(config_, *first, "t"), value);
    EXPECT_EQ(decrypt_value(config_, *second, "t"), value);
}

TEST_P(SealingTest, OpeningRefusesWhatWasNotSealedSo) {
    auto sealed = encrypt_value(config_, "secret value", "orders");
    ASSERT_TRUE(sealed.has_value());
    expect_refused(decrypt_value(config_, *sealed, "orders2"), open_failure());
    expect_refused(decrypt_value(config_with(GetParam(), 0x43), *sealed, "orders"), open_failure());
    // Flips the lowest bit of every fifth byte, among them bytes 0, 5 and 10 of the nonce, so a
    // change to the nonce is caught as well as one to the ciphertext or tag.
    for (size_t i = 0; i < sealed->size(); i += 5) {
        std::string altered = *sealed;
        altered[i] ^= 0x01;
        expect_refused(decrypt_value(config_, altered, "orders"), open_failure());
    }
    // Sealed under the other algorithm with the same key.
    const EncryptionConfig other{other_algorithm(), config_.key};
    auto foreign = encrypt_value(other, "secret value", "orders");
    ASSERT_TRUE(foreign.has_value());
    expect_refused(decrypt_value(config_, *foreign, "orders"), open_failure());
}

TEST_P(SealingTest, ShortInputsAreRefusedWithTheirTexts) {
    // Twenty-seven bytes, one short of nonce plus tag.
    const std::string bytes(27, '\x07');
    // Any input under twelve bytes is refused before decryption, with its own text.
    for (size_t size = 0; size < 12; ++size)
        expect_refused(decrypt_value(config_, bytes.substr(0, size), "t"), "encrypted data too short (missing nonce)");
    // From twelve bytes up the nonce is present, and an input too short to hold a tag fails as a
    // plain authentication failure, with no separate message.
    for (size_t size = 12; size < 28; ++size)
        expect_refused(decrypt_value(config_, bytes.substr(0, size), "t"), open_failure());
}

INSTANTIATE_TEST_SUITE_P(BothAlgorithms, SealingTest,
                         ::testing::Values(AeadAlgorithm::AesGcmSiv, AeadAlgorithm::ChaCha20Poly1305),
                         [](const auto& info) {
                             return info.param == AeadAlgorithm::AesGcmSiv ? "AesGcmSiv" : "ChaCha20Poly1305";
                         });

// Building the key with placement new in a raw buffer keeps its bytes readable after the
// destructor runs.
TEST(AeadKeyTest, BytesAreWipedWhenTheKeyIsDropped) {
    alignas(AeadKey) unsigned char storage[sizeof(AeadKey)];
    std::array<uint8_t, AeadKey::kSize> bytes;
    bytes.fill(0xA5);
    auto* key = new (storage) AeadKey(bytes);
    ASSERT_EQ(key->bytes()[31], 0xA5);
    key->~AeadKey();
    // Every byte of the object's storage must be zero, not only the key bytes.
    for (const unsigned char byte : storage) EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace vyk
