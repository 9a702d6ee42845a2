// Base64 against RFC 4648's test vectors; decoding round trips and refusals.
#include <gtest/gtest.h>

#include <string>

#include "util/base64.hpp"

namespace vyk {
namespace {

TEST(Base64Test, EncodesTheRfcVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text);
}

TEST(Base64Test, EveryByteValueRoundTrips) {
    std::string bytes;
    // The bytes run from 255 down to 0.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
    // Lengths 250 through 256 cover every remainder mod 3, so each padding case meets every byte
    // value.
    for (size_t size = 250; size <= bytes.size(); ++size) {
        const std::string text = base64_encode(bytes.substr(0, size));
        // Output is 4 characters per started 3-byte group: 256 bytes give 4 * 86 = 344.
        EXPECT_EQ(text.size(), 4 * ((size + 2) / 3));
        EXPECT_EQ(base64_decode(text), bytes.substr(0, size));
    }
}

TEST(Base64Test, RoundTripsAndRefusesWhatIsNotPaddedBase64) {
    const std::pair<std::string, std::string> known[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\xfe", 3), "AP/+"}};
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes);
    }
    // Refused: short or missing padding, too much padding, padding before data, a character
    // outside the alphabet and a trailing newline.
    for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zm9v!", "Zm=v", "Zm9v\n"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace vyk
