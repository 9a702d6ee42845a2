#include "storage/table_entries.hpp"

#include <cstring>

namespace vyk {

namespace {

// The key and the value in one buffer; the slice views the value.
ByteSlice key_and_value(std::string_view key, std::string_view value, std::string_view& key_copy) {
    std::shared_ptr<char[]> buffer = std::make_shared_for_overwrite<char[]>(key.size() + value.size());
    char* bytes = buffer.get();
    if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
    if (!value.empty()) std::memcpy(bytes + key.size(), value.data(), value.size());
    key_copy = {bytes, key.size()};
    return {std::shared_ptr<const void>(std::move(buffer), bytes), {bytes + key.size(), value.size()}};
}

}  // namespace

void TableEntries::put(std::string_view key, std::string_view value) {
    std::string_view key_copy;
    ByteSlice stored = key_and_value(key, value, key_copy);
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(Key{stored.owner, key_copy}, std::nullopt).first;
    it->second.exchange(std::move(stored));
}

bool TableEntries::erase(std::string_view key) {
    auto it = map_.find(key);
    return it != map_.end() && it->second.exchange(std::nullopt).has_value();
}

std::optional<ByteSlice> TableEntries::get(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? std::nullopt : it->second.load();
}

size_t TableEntries::size() const {
    size_t live = 0;
    for (const auto& [key, slot] : map_) live += slot.load().has_value();
    return live;
}

std::vector<SharedEntry> TableEntries::snapshot() const {
    std::vector<SharedEntry> out;
    for (const auto& [key, slot] : map_) {
        if (std::optional<ByteSlice> value = slot.load()) out.push_back({key.bytes, *std::move(value)});
    }
    return out;
}

std::unique_ptr<TableEntries> TableEntries::without_moved(std::span<const SharedEntry> moved,
                                                          size_t& dropped) const {
    std::unique_ptr<TableEntries> kept;
    dropped = 0;
    auto next_moved = moved.begin();
    for (const auto& [key, slot] : map_) {
        const std::optional<ByteSlice> value = slot.load();
        if (!value) continue;
        while (next_moved != moved.end() && ByteLess{}(next_moved->key, key.bytes)) ++next_moved;
        const bool unchanged = next_moved != moved.end() && next_moved->key == key.bytes &&
                               next_moved->value.bytes.data() == value->bytes.data();
        if (unchanged) {
            ++dropped;
            continue;
        }
        if (!kept) kept = std::make_unique<TableEntries>();
        kept->map_.emplace(key, *value);
    }
    return kept;
}

}  // namespace vyk
