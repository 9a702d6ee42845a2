#include "transaction/mvcc/versioned_key.hpp"

#include <gtest/gtest.h>

#include "util/bytes.hpp"

namespace vyk {
namespace {

TEST(VersionedKeyTest, LayoutAndRoundTrip) {
    EXPECT_EQ(encode_versioned_key("k", 1),
              std::string("k\xff\xff\xff\xff\xff\xff\xff\xfe\xc4\x7a", 11));
    for (uint64_t ts : {uint64_t{0}, uint64_t{1}, uint64_t{0x0102030405060708}, ~uint64_t{0}}) {
        for (std::string_view user : {std::string_view{}, std::string_view("key")}) {
            const std::string encoded = encode_versioned_key(user, ts);
            auto decoded = decode_versioned_key(encoded);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->user_key, user);
            EXPECT_EQ(decoded->ts, ts);
        }
    }
}

TEST(VersionedKeyTest, NewerVersionsSortFirstAfterThePlainKey) {
    const std::string v9 = encode_versioned_key("k", 9), v3 = encode_versioned_key("k", 3);
    EXPECT_TRUE(ByteLess{}("k", v9));
    EXPECT_TRUE(ByteLess{}(v9, v3));
    EXPECT_TRUE(ByteLess{}(v3, encode_versioned_key("k", 0)));
}

TEST(VersionedKeyTest, DecodeRefusesWhatIsNotAVersion) {
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {std::string(9, '\0'), "Invalid versioned key length"},
        {std::string(10, '\0'), "Missing MVCC magic suffix"},
        {"0123456789ab", "Missing MVCC magic suffix"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_versioned_key(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().display(), EngineError(err::Storage{c.message}).display());
    }
}

TEST(VersionedKeyTest, ValueTags) {
    using enum VersionTag;
    const struct {
        std::string value;
        VersionTag tag;
    } cases[] = {
        {std::string("\x00\x01", 2), Live},     {std::string("\x00\x01xy", 4), Live},
        {std::string("\x00\x02", 2), Deleted},  {std::string("\x00\x02z", 3), Deleted},
        {std::string("\x00\x03", 2), Raw},      {std::string("\x00", 1), Raw},
        {"", Raw},                              {"\x01\x01", Raw},
    };
    for (const auto& c : cases) EXPECT_EQ(version_tag(c.value), c.tag) << testing::PrintToString(c.value);
}

}  // namespace
}  // namespace vyk
