#include "storage/table_entries.hpp"

#include <bit>
#include <cstring>
#include <memory>

#include "util/random.hpp"

namespace vyk {

namespace {

// The key and the value in one buffer; the slice views the value.
ByteSlice key_and_value(std::string_view key, std::string_view value, std::string_view& key_copy) {
    std::shared_ptr<char[]> buffer = entry_buffer(key.size() + value.size());
    char* bytes = buffer.get();
    if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
    if (!value.empty()) std::memcpy(bytes + key.size(), value.data(), value.size());
    key_copy = {bytes, key.size()};
    return {std::shared_ptr<const void>(std::move(buffer), bytes), {bytes + key.size(), value.size()}};
}

}  // namespace

std::shared_ptr<char[]> entry_buffer(size_t size) { return std::make_shared_for_overwrite<char[]>(size); }

size_t TableEntries::LevelGenerator::operator()() const {
    // xorshift64*, one per thread, so that puts share nothing to draw a
    // height; its high bits are the well-mixed ones.
    thread_local uint64_t state = random_seed() | 1;
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t drawn = state * 0x2545F4914F6CDD1DULL;
    // Bit 34 set stops the count of leading zeros at 29.
    return 1 + static_cast<size_t>(std::countl_zero(drawn | (uint64_t{1} << 34)));
}

TableEntries::TableEntries() : active_(std::make_unique<Map>()) {}

TableEntries::~TableEntries() = default;

void TableEntries::put(std::string_view key, std::string_view value) {
    std::string_view key_copy;
    const ByteSlice stored = key_and_value(key, value, key_copy);
    put_shared(key_copy, stored.owner, stored.bytes);
}

void TableEntries::put_shared(std::string_view key, const std::shared_ptr<const void>& owner, std::string_view value) {
    // A new entry is published holding its value: an empty slot reads as a
    // deleted key, and would hide the key's older value in the frozen map
    // from a reader that came between the insert and the store. The node
    // gets a copy, as a failed emplace destroys what it was given.
    auto [it, added] = active_->emplace(Key(owner, key), ByteSlice{owner, value});
    if (added || !it->second.exchange(ByteSlice{owner, value})) active_live_.add(1);
}

bool TableEntries::erase(std::string_view key) {
    return clear_slots(key, [](Slot& slot) { return slot.exchange(std::nullopt).has_value(); });
}

bool TableEntries::erase_exact(std::string_view key, std::string_view value) {
    return clear_slots(key, [value](Slot& slot) { return slot.clear_if_holds(value); });
}

std::optional<ByteSlice> TableEntries::get(std::string_view key) const {
    const Probe probe(key);
    if (auto it = active_->find(probe); it != active_->end()) return it->second.load();
    if (!frozen_) return std::nullopt;
    auto it = frozen_->find(probe);
    return it == frozen_->end() ? std::nullopt : it->second.load();
}

size_t TableEntries::size() const {
    if (!frozen_) return active_live_.load();
    size_t live = 0;
    for_each_from({}, [&](std::string_view, const StoredValue&) {
        ++live;
        return true;
    });
    return live;
}

bool TableEntries::empty() const {
    bool any = false;
    for_each_from({}, [&](std::string_view, const StoredValue&) {
        any = true;
        return false;
    });
    return !any;
}

void TableEntries::freeze() {
    // A frozen map that a failed flush could not put back is kept: it is
    // what this flush stores, and the active map's newer entries wait.
    if (frozen_) return;
    frozen_ = std::exchange(active_, std::make_unique<Map>());
    active_live_.reset();
}

std::vector<SharedEntry> TableEntries::frozen_entries() const {
    std::vector<SharedEntry> out;
    if (!frozen_) return out;
    for (const auto& [key, slot] : *frozen_) {
        if (std::optional<ByteSlice> value = slot.load()) out.push_back({key.bytes, *std::move(value)});
    }
    return out;
}

std::shared_ptr<const void> TableEntries::detach_frozen() { return std::move(frozen_); }

void TableEntries::unfreeze() {
    if (!frozen_) return;
    // Entries written since the freeze are newer: they stay.
    for (const auto& [key, slot] : *frozen_) {
        std::optional<ByteSlice> value = slot.load();
        const bool live = value.has_value();
        if (active_->emplace(key, std::move(value)).second && live) active_live_.add(1);
    }
    frozen_.reset();
}

}  // namespace vyk
