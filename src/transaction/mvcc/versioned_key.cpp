#include "transaction/mvcc/versioned_key.hpp"

namespace vyk {

namespace {
constexpr char kMagic[2] = {'\xC4', '\x7A'};
}

std::string encode_versioned_key(std::string_view user_key, uint64_t ts) {
    std::string out;
    out.reserve(user_key.size() + kVersionSuffixLength);
    out.append(user_key);
    const uint64_t inverted = ~ts;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(inverted >> shift));
    out.append(kMagic, 2);
    return out;
}

Result<DecodedVersion> decode_versioned_key(std::string_view bytes) {
    if (bytes.size() < kVersionSuffixLength) return fail(err::Storage{"Invalid versioned key length"});
    if (bytes.substr(bytes.size() - 2) != std::string_view(kMagic, 2))
        return fail(err::Storage{"Missing MVCC magic suffix"});
    const size_t n = bytes.size() - kVersionSuffixLength;
    uint64_t inverted = 0;
    for (size_t i = 0; i < 8; ++i) inverted = (inverted << 8) | static_cast<uint8_t>(bytes[n + i]);
    return DecodedVersion{bytes.substr(0, n), ~inverted};
}

VersionTag version_tag(std::string_view value) {
    if (value.size() < 2 || value[0] != '\0') return VersionTag::Raw;
    if (value[1] == '\x01') return VersionTag::Live;
    if (value[1] == '\x02') return VersionTag::Deleted;
    return VersionTag::Raw;
}

}  // namespace vyk
