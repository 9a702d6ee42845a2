// Base64 against RFC 4648's test vectors and the tests' own decoder.
#include <gtest/gtest.h>

#include <string>

#include "support/base64_decode.hpp"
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
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
    for (size_t size = 250; size <= bytes.size(); ++size) {
        const std::string text = base64_encode(bytes.substr(0, size));
        EXPECT_EQ(text.size(), 4 * ((size + 2) / 3));
        EXPECT_EQ(testing::base64_decode(text), bytes.substr(0, size));
    }
}

}  // namespace
}  // namespace vyk
