// The pairs that move between the tiers and out of the engine.
//
// `KvPair` owns copies of its key and value: it is what scans and range
// scans answer. `SharedEntry` keeps the value shared: a flush moves entries
// into a store with it, so no value is copied on the way.
#pragma once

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
    std::string key;
    SharedBytes value;
};

// A visitor of key-ordered entries that copies them while their key is below
// `end` (no bound when absent).
struct CollectBelow {
    KvPairs& out;
    std::optional<std::string_view> end;

    bool operator()(const std::string& key, const SharedBytes& value) const {
        if (end && !ByteLess{}(key, *end)) return false;
        out.push_back({key, *value});
        return true;
    }
};

}  // namespace vyk
