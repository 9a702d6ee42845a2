#include "storage/table_entries.hpp"

namespace vyk {

void TableEntries::put(std::string_view key, SharedBytes value) {
    std::shared_lock lock(erase_mutex_);
    if (auto it = map_.find(key); it != map_.end()) {
        it->second.value.store(std::move(value));
        return;
    }
    auto [it, inserted] = map_.emplace(std::string(key), value);
    if (!inserted) it->second.value.store(std::move(value));
}

bool TableEntries::erase(std::string_view key) {
    std::unique_lock lock(erase_mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    map_.unsafe_erase(it);
    return true;
}

size_t TableEntries::erase_unchanged(std::span<const SharedEntry> entries) {
    std::unique_lock lock(erase_mutex_);
    size_t removed = 0;
    for (const SharedEntry& entry : entries) {
        auto it = map_.find(entry.key);
        if (it == map_.end() || it->second.value.load() != entry.value) continue;
        map_.unsafe_erase(it);
        ++removed;
    }
    return removed;
}

SharedBytes TableEntries::get(std::string_view key) const {
    std::shared_lock lock(erase_mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second.value.load();
}

size_t TableEntries::size() const {
    std::shared_lock lock(erase_mutex_);
    return map_.size();
}

}  // namespace vyk
