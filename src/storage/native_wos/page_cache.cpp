/*
 * Keeps up to 64 decoded pages in LRU order. Each map entry stores an iterator into order_, so
 * get() and put() move a page to the front by a constant-time splice.
 */
#include "storage/native_wos/page_cache.hpp"

namespace vyk {

SharedPage PageCache::get(uint64_t page) {
    auto it = pages_.find(page);
    if (it == pages_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second.in_order);
    return it->second.decoded;
}

void PageCache::put(uint64_t page, SharedPage decoded) {
    if (auto it = pages_.find(page); it != pages_.end()) {
        order_.splice(order_.begin(), order_, it->second.in_order);
        it->second.decoded = std::move(decoded);
        return;
    }
    if (pages_.size() >= kCapacity) {
        // The map entry is erased first because its key is read from the list's back.
        pages_.erase(order_.back());
        order_.pop_back();
    }
    order_.push_front(page);
    pages_.emplace(page, Cached{std::move(decoded), order_.begin()});
}

void PageCache::clear() {
    pages_.clear();
    order_.clear();
}

}  // namespace vyk
