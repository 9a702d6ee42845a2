// VersionedKey: the storage key of one version of a user key, and the tags of
// a stored version value.
//
// Layout, for a user key of n bytes (n may be 0) and commit timestamp ts:
//   [0, n)        the user key, unchanged
//   [n, n + 8)    ~ts, big-endian
//   [n + 8, n+10) the suffix C4 7A
// Keys compare as unsigned bytes, so one user key's versions sort newest
// first, all after the plain key. User keys are not escaped: a key that has
// the user key as a prefix may sort among its versions.
//
// A stored version value starts 00 01 (live; the payload follows) or is
// 00 02 (deleted). Any other value, shorter ones included, is a raw value and
// reads as stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/error.hpp"

namespace vyk {

inline constexpr size_t kVersionSuffixLength = 10;  // inverted ts + magic

std::string encode_versioned_key(std::string_view user_key, uint64_t ts);

struct DecodedVersion {
    std::string_view user_key;  // points into the decoded bytes
    uint64_t ts;
};

// Fails with `Storage` "Invalid versioned key length" below 10 bytes and
// "Missing MVCC magic suffix" without the suffix.
Result<DecodedVersion> decode_versioned_key(std::string_view bytes);

enum class VersionTag { Live, Deleted, Raw };

// Classifies a stored value by its first two bytes alone.
VersionTag version_tag(std::string_view value);

}  // namespace vyk
