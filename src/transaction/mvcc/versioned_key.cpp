/*
 * Builds and checks the byte layout of versioned keys and version values. Encoding appends the
 * complemented timestamp big-endian, then the two-byte suffix. The checks here look only at
 * lengths, prefixes and that suffix, and never decode.
 */
#include "transaction/mvcc/versioned_key.hpp"

namespace vyk {

namespace {

constexpr std::string_view kMagic{"\xC4\x7A", 2};

}  // namespace

std::string encode_versioned_key(std::string_view user_key, uint64_t ts) {
    std::string out;
    out.reserve(user_key.size() + kVersionSuffixLength);
    out.append(user_key);
    // Complementing makes newer versions sort first: ts 5 ends in FA and ts 6 ends in F9, so ts
    // 6's key sorts before ts 5's.
    const uint64_t inverted = ~ts;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(inverted >> shift));
    out.append(kMagic);
    return out;
}

Result<DecodedVersionedKey> decode_versioned_key(std::string_view bytes) {
    if (bytes.size() < kVersionSuffixLength) return fail(err::Storage{"Invalid versioned key length"});
    if (!bytes.ends_with(kMagic)) return fail(err::Storage{"Missing MVCC magic suffix"});
    const size_t n = bytes.size() - kVersionSuffixLength;
    uint64_t inverted = 0;
    for (size_t i = 0; i < 8; ++i) inverted = (inverted << 8) | static_cast<uint8_t>(bytes[n + i]);
    return DecodedVersionedKey{bytes.substr(0, n), ~inverted};
}

bool is_versioned_key(std::string_view key) {
    return key.size() >= kVersionSuffixLength && key.ends_with(kMagic);
}

// The exact length rules out longer keys that only begin with user_key, e.g. user key "ab" against
// "abc" plus the suffix.
bool is_version_of(std::string_view key, std::string_view user_key) {
    return key.size() == user_key.size() + kVersionSuffixLength && key.starts_with(user_key) &&
           key.ends_with(kMagic);
}

std::string encode_live_version(std::string_view payload) {
    std::string out;
    out.reserve(kLiveVersionTag.size() + payload.size());
    out.append(kLiveVersionTag);
    out.append(payload);
    return out;
}

VersionTag classify_version_value(std::string_view value) {
    if (value.starts_with(kLiveVersionTag)) return VersionTag::Live;
    // Only the two-byte prefix is checked here, while has_version_tag requires the value to be
    // exactly those two bytes.
    if (value.starts_with(kDeletedVersion)) return VersionTag::Deleted;
    return VersionTag::Raw;
}

bool has_version_tag(std::string_view value) {
    return value.starts_with(kLiveVersionTag) || value == kDeletedVersion;
}

}  // namespace vyk
