#include "storage/table_entries.hpp"

namespace vyk {

void TableEntries::put(std::string_view key, SharedBytes value) {
    std::shared_lock hold(rebuild_mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(std::string(key), nullptr).first;
    if (it->second.exchange(std::move(value)) == nullptr) live_.fetch_add(1);
}

bool TableEntries::erase(std::string_view key) {
    SharedBytes old;
    std::shared_lock hold(rebuild_mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    old = it->second.exchange(nullptr);
    if (old == nullptr) return false;
    live_.fetch_sub(1);
    return true;
}

size_t TableEntries::erase_unchanged(std::span<const SharedEntry> entries) {
    std::unique_lock hold(rebuild_mutex_);
    size_t removed = 0;
    for (const SharedEntry& entry : entries) {
        auto it = map_.find(entry.key);
        if (it != map_.end() && it->second.clear_if(entry.value)) ++removed;
    }
    live_.fetch_sub(removed);
    drop_tombstones();
    return removed;
}

// Called with `rebuild_mutex_` held exclusively.
void TableEntries::drop_tombstones() {
    if (live_.load() == map_.size()) return;
    Map rebuilt;
    for (const auto& [key, slot] : map_) {
        if (SharedBytes value = slot.load()) rebuilt.emplace(key, std::move(value));
    }
    map_.swap(rebuilt);
}

SharedBytes TableEntries::get(std::string_view key) const {
    std::shared_lock hold(rebuild_mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second.load();
}

}  // namespace vyk
