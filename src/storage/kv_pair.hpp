// The pairs that move between the tiers and out of the engine.
//
// `KvPair` owns copies of its key and value: it is what scans and range
// scans answer. `SharedEntry` is an entry of the write tier on its way into
// a store: its key views the tier's own copy, valid while the flush that
// took it runs, and its value shares the tier's bytes, so nothing is copied
// on the way; or a row on its way into the tier, its key and value in the
// bytes that the value's owner keeps, which the tier then shares.
// `StoredValue` is a value as the visitor of a store's entries sees it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.hpp"

namespace vyk {

struct KvPair {
    std::string key;
    std::string value;

    friend bool operator==(const KvPair&, const KvPair&) = default;
};

using KvPairs = std::vector<KvPair>;

struct SharedEntry {
    std::string_view key;
    ByteSlice value;
};

// A row as a query reads it: its own key, its value shared with the store.
struct LiveRow {
    std::string key;
    ByteSlice value;
};

// `bytes` stays valid for the visit; share() keeps them beyond it, at the
// cost of one reference count. A store whose bytes have no shared owner (the
// native store's pages) passes a null `owner`, and share() copies them.
struct StoredValue {
    std::string_view bytes;
    const std::shared_ptr<const void>* owner;

    ByteSlice share() const {
        if (owner == nullptr) return ByteSlice::whole(make_shared_bytes(bytes));
        return {*owner, bytes};
    }
};

// A visitor of key-ordered entries that copies them while their key is below
// `end` (no bound when absent).
struct CollectBelow {
    KvPairs& out;
    std::optional<std::string_view> end;

    bool operator()(std::string_view key, const StoredValue& value) const {
        if (end && !ByteLess{}(key, *end)) return false;
        out.push_back({std::string(key), std::string(value.bytes)});
        return true;
    }
};

}  // namespace vyk
