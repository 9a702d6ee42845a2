// PageCache: the decoded pages of one data file that point reads keep, at
// most 64, the least recently used evicted first.
//
// Pages are keyed by their position in the page index, so the cache belongs
// to one page index: whoever replaces the index clears the cache in the same
// step. A cached page is shared and immutable, so a reader searches it in
// place and copies out only the value it wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "storage/native_wos/page.hpp"

namespace vyk {

using SharedPage = std::shared_ptr<const WosPage>;

class PageCache {
public:
    static constexpr size_t kCapacity = 64;

    // The cached page, which becomes the most recently used; null when absent.
    SharedPage get(uint64_t page);
    // Caches `decoded` as the most recently used page, evicting the least
    // recently used one when the cache is full.
    void put(uint64_t page, SharedPage decoded);
    void clear();
    size_t size() const { return pages_.size(); }
    bool contains(uint64_t page) const { return pages_.contains(page); }

private:
    struct Cached {
        SharedPage decoded;
        std::list<uint64_t>::iterator in_order;
    };

    std::list<uint64_t> order_;  // most recently used first
    std::unordered_map<uint64_t, Cached> pages_;
};

}  // namespace vyk
