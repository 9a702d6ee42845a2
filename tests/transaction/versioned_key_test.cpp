/*
 * Tests the MVCC key encoding: a user key followed by its timestamp, bitwise inverted and
 * big-endian, then a two-byte magic suffix. It also covers decoding and its error messages, the
 * byte order that puts newer versions first, the tags that classify stored values, and the
 * predicates that match a versioned key to a user key. Each test calls the free functions directly
 * and shares no state.
 */
#include "transaction/mvcc/versioned_key.hpp"

#include <gtest/gtest.h>

#include "util/bytes.hpp"

namespace vyk {
namespace {

using namespace std::string_literals;

TEST(VersionedKeyTest, LayoutIsKeyThenInvertedBigEndianTimestampThenMagic) {
    // Each timestamp byte is complemented, so 0x01 becomes 0xFE and 0x08 becomes 0xF7; the two
    // magic bytes follow.
    EXPECT_EQ(encode_versioned_key("ab", 0x0102030405060708), "ab\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7\xC4\x7A"s);
    EXPECT_EQ(encode_versioned_key("k", 1), "k\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE\xC4\x7A"s);
    // An empty key still gets 8 timestamp bytes and 2 magic bytes, so 10 is the smallest encoding.
    EXPECT_EQ(encode_versioned_key("", 0).size(), 10u);
}

TEST(VersionedKeyTest, RoundTrips) {
    // Keys holding zero bytes, 0xFF and the magic pair itself check that decoding does not depend
    // on the user key's content.
    for (std::string key : {""s, "k"s, "\x00\xFF"s, "k\xC4\x7A"s}) {
        for (uint64_t ts : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 40, ~uint64_t{0}}) {
            const std::string encoded = encode_versioned_key(key, ts);
            auto decoded = decode_versioned_key(encoded);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->user_key, key);
            EXPECT_EQ(decoded->ts, ts);
        }
    }
}

TEST(VersionedKeyTest, MalformedKeysAreStorageErrors) {
    // Nine bytes is one short of the 10-byte minimum, so the length error comes before any suffix
    // check.
    auto too_short = decode_versioned_key("123456789");
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().display(), "storage error: Invalid versioned key length");
    auto no_magic = decode_versioned_key("0123456789");
    ASSERT_FALSE(no_magic);
    EXPECT_EQ(no_magic.error().display(), "storage error: Missing MVCC magic suffix");
    auto longer_no_magic = decode_versioned_key("0123456789ab");
    ASSERT_FALSE(longer_no_magic);
    EXPECT_EQ(longer_no_magic.error().display(), "storage error: Missing MVCC magic suffix");
}

TEST(VersionedKeyTest, VersionsSortNewestFirstAfterThePlainKey) {
    const std::string plain = "k";
    const std::string newer = encode_versioned_key("k", 7);
    const std::string older = encode_versioned_key("k", 3);
    const std::string zero = encode_versioned_key("k", 0);
    // The plain key is a prefix of every encoding, so it sorts first; ~7 ends in 0xF8 and ~3 in
    // 0xFC, and ~0 is all 0xFF, so it comes last.
    EXPECT_TRUE(ByteLess{}(plain, newer));
    EXPECT_TRUE(ByteLess{}(newer, older));
    EXPECT_TRUE(ByteLess{}(older, zero));
}

TEST(VersionedKeyTest, ValueTags) {
    struct Case {
        std::string value;
        VersionTag tag;
        bool collectable;
    };
    // Only a leading 0x00 followed by 1 or 2 gives a tag; has_version_tag also requires the exact
    // written form, so a Deleted tag with trailing bytes is classified but not collectable.
    const Case cases[] = {
        {"\x00\x01payload"s, VersionTag::Live, true},
        {"\x00\x01"s, VersionTag::Live, true},
        {"\x00\x02"s, VersionTag::Deleted, true},
        {"\x00\x02junk"s, VersionTag::Deleted, false},  // read as deleted, but not written so
        {"\x00\x03"s, VersionTag::Raw, false},
        {"\x00"s, VersionTag::Raw, false},
        {""s, VersionTag::Raw, false},
        {"\x01\x01"s, VersionTag::Raw, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        EXPECT_EQ(classify_version_value(c.value), c.tag);
        EXPECT_EQ(has_version_tag(c.value), c.collectable);
    }
}

TEST(VersionedKeyTest, VersionOfExactlyTheUserKey) {
    EXPECT_TRUE(is_version_of(encode_versioned_key("k", 5), "k"));
    EXPECT_FALSE(is_version_of(encode_versioned_key("k", 5), ""));
    EXPECT_FALSE(is_version_of(encode_versioned_key("kx", 5), "k"));
    EXPECT_FALSE(is_version_of("k", "k"));
    EXPECT_TRUE(is_versioned_key(encode_versioned_key("", 0)));
    // This has the suffix but only 9 bytes, below the minimum length.
    EXPECT_FALSE(is_versioned_key("1234567\xC4\x7A"s));
    // This has the right length but no magic suffix.
    EXPECT_FALSE(is_versioned_key("0123456789"));
}

}  // namespace
}  // namespace vyk
