// Byte strings as the key-value paths hold them.
//
// Keys are owned std::string buffers of arbitrary bytes. Values are shared and
// immutable: a store hands out another reference instead of a copy, so a
// reader copies a value out after releasing every lock, and an entry that is
// replaced stays valid for a reader that already holds it. What a reference
// keeps alive is the store's business: a value of its own, or the chunk of
// bytes a value sits in.
//
// Key order everywhere is unsigned byte-wise: the first differing byte
// decides (as unsigned 0..255) and a proper prefix sorts first.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vyk {

using SharedBytes = std::shared_ptr<const std::string>;

inline SharedBytes make_shared_bytes(std::string_view bytes) {
    return std::make_shared<const std::string>(bytes);
}

// Bytes kept alive by `owner`, which `bytes` points into. Reads answer
// slices, so that neither a stored value nor a version's payload is copied
// before the host's own copy.
struct ByteSlice {
    std::shared_ptr<const void> owner;
    std::string_view bytes;

    static ByteSlice whole(SharedBytes value) {
        std::string_view view = *value;
        return {std::move(value), view};
    }
};

// Unsigned byte-wise order, stated explicitly rather than relying on the
// signedness conventions of char.
struct ByteLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        const size_t common = std::min(a.size(), b.size());
        if (common != 0) {
            const int c = std::memcmp(a.data(), b.data(), common);
            if (c != 0) return c < 0;
        }
        return a.size() < b.size();
    }
};

// The first eight bytes of a key as a big-endian number, zero-padded: keys
// whose prefixes differ sort as their prefixes do under ByteLess, so ordered
// structures compare the numbers first and read the keys' bytes only on a tie.
inline uint64_t key_prefix(std::string_view key) {
    uint64_t prefix = 0;
    if (key.size() >= sizeof prefix) {
        std::memcpy(&prefix, key.data(), sizeof prefix);
        return std::endian::native == std::endian::little ? __builtin_bswap64(prefix) : prefix;
    }
    for (size_t i = 0; i < key.size(); ++i) prefix |= uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
    return prefix;
}

}  // namespace vyk
