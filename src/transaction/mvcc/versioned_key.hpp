// Versions of a key, stored beside the plain key-value data in the same
// tables and tiers.
//
// A VersionedKey is the user key (n bytes, unescaped, possibly empty), then
// the bitwise complement of the commit timestamp as 8 big-endian bytes, then
// the two bytes C4 7A: n + 10 bytes. Under byte-wise key order a user key's
// versions sort newest first, and the plain key sorts before all of them.
// Keys that merely begin with the user key can sort among its versions.
//
// A version's value carries a tag: 00 01 followed by the payload (a live
// version; the payload may be empty) or exactly 00 02 (a deleted version).
// Readers classify by the first two bytes; any other value is raw and is
// answered as stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vyk {

inline constexpr size_t kVersionSuffixLength = 10;
inline constexpr std::string_view kDeletedVersion{"\x00\x02", 2};
inline constexpr std::string_view kLiveVersionTag{"\x00\x01", 2};

std::string encode_versioned_key(std::string_view user_key, uint64_t ts);

struct DecodedVersionedKey {
    std::string_view user_key;  // points into the decoded bytes
    uint64_t ts;
};

// Fails with Storage "Invalid versioned key length" below 10 bytes and with
// Storage "Missing MVCC magic suffix" when the last two bytes are not C4 7A.
Result<DecodedVersionedKey> decode_versioned_key(std::string_view bytes);

// True when `key` decodes as a VersionedKey (of any user key); cheaper than
// decoding, which builds an error for every other key.
bool is_versioned_key(std::string_view key);

// True when `key` is a VersionedKey of exactly `user_key`.
bool is_version_of(std::string_view key, std::string_view user_key);

// The stored value of a live version: 00 01, then `payload`.
std::string encode_live_version(std::string_view payload);

enum class VersionTag { Live, Deleted, Raw };

VersionTag classify_version_value(std::string_view value);

// True when `value` carries a version tag: 00 01 and a payload, or exactly
// 00 02. Garbage collection treats only such entries as versions.
bool has_version_tag(std::string_view value);

}  // namespace vyk
