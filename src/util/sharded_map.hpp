// ShardedMap: a concurrent hash map from text keys to values, split into a
// power-of-two number of shards (more than one), each an unordered_map under
// its own reader-writer lock.
//
// Callbacks run while their shard's lock is held: a reader callback under the
// read lock, a writer callback under the write lock. A callback must not touch
// the same map again (that could take the same shard twice). Each map draws a
// random seed at construction, so the shard of a key differs between maps and
// cannot be predicted from outside.
//
// `empty()` reads one counter of entries, which only writers change, so hot
// paths that usually find a map empty pay no lock for asking.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/mutex.hpp"
#include "util/random.hpp"

namespace vyk {

namespace detail {
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace detail

template <class V, size_t ShardCount = 16>
class ShardedMap {
    static_assert(ShardCount > 1 && (ShardCount & (ShardCount - 1)) == 0,
                  "shard count must be a power of two above 1");

public:
    using Map = std::unordered_map<std::string, V, detail::TextHash, std::equal_to<>>;

    ShardedMap() : seed_(random_seed()) {}
    ShardedMap(const ShardedMap&) = delete;
    ShardedMap& operator=(const ShardedMap&) = delete;

    // Runs `fn(const V&)` under the shard's read lock when the key is present;
    // answers whether it was.
    template <class Fn>
    bool read(std::string_view key, Fn&& fn) const {
        const Shard& shard = shard_for(key);
        ReaderLock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return false;
        fn(it->second);
        return true;
    }

    // A copy of the value under `key`, if any.
    std::optional<V> get(std::string_view key) const {
        std::optional<V> out;
        read(key, [&](const V& v) { out = v; });
        return out;
    }

    bool contains(std::string_view key) const {
        return read(key, [](const V&) {});
    }

    // Runs `fn(V&)` under the shard's write lock when the key is present;
    // answers whether it was.
    template <class Fn>
    bool modify(std::string_view key, Fn&& fn) {
        Shard& shard = shard_for(key);
        WriterLock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return false;
        fn(it->second);
        return true;
    }

    // Finds the value under `key` or inserts `make()`; runs `fn(V&)` on it
    // under the shard's write lock and returns what `fn` returns.
    template <class Make, class Fn>
    decltype(auto) upsert(std::string_view key, Make&& make, Fn&& fn) {
        Shard& shard = shard_for(key);
        WriterLock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) {
            it = shard.map.emplace(std::string(key), make()).first;
            entries_.fetch_add(1);
        }
        return fn(it->second);
    }

    // The value under `key`, inserting `make()` first when absent; a
    // concurrent creator sees the same value. The read lock suffices when the
    // key exists.
    template <class Make>
    V get_or_create(std::string_view key, Make&& make) {
        if (auto found = get(key)) return *std::move(found);
        return upsert(key, std::forward<Make>(make), [](V& v) { return v; });
    }

    // Inserts or replaces.
    void insert(std::string_view key, V value) {
        upsert(key, [&] { return V{}; }, [&](V& v) { v = std::move(value); });
    }

    // Removes the entry; answers whether there was one.
    bool erase(std::string_view key) {
        Shard& shard = shard_for(key);
        WriterLock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return false;
        shard.map.erase(it);
        entries_.fetch_sub(1);
        return true;
    }

    // Removes the entry when `pred(const V&)` holds for it, deciding under the
    // shard's write lock; answers whether it was removed.
    template <class Pred>
    bool erase_if(std::string_view key, Pred&& pred) {
        Shard& shard = shard_for(key);
        WriterLock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end() || !pred(std::as_const(it->second))) return false;
        shard.map.erase(it);
        entries_.fetch_sub(1);
        return true;
    }

    // Removes the entry and hands back its value, in one step under the
    // shard's write lock.
    std::optional<V> take(std::string_view key) {
        Shard& shard = shard_for(key);
        WriterLock lock(shard.mutex);
        auto it = shard.map.find(key);
        if (it == shard.map.end()) return std::nullopt;
        std::optional<V> value(std::move(it->second));
        shard.map.erase(it);
        entries_.fetch_sub(1);
        return value;
    }

    // Visits every entry, shard by shard, each shard under its read lock.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const Shard& shard : shards_) {
            ReaderLock lock(shard.mutex);
            for (const auto& [key, value] : shard.map) fn(key, value);
        }
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for_each([&](const std::string& key, const V&) { out.push_back(key); });
        return out;
    }

    // True when no entry is present at the moment of asking.
    bool empty() const { return entries_.load() == 0; }

    size_t size() const {
        size_t n = 0;
        for (const Shard& shard : shards_) {
            ReaderLock lock(shard.mutex);
            n += shard.map.size();
        }
        return n;
    }

    // Moves every entry out, shard by shard, each shard under its write lock.
    Map take_all() {
        Map out;
        for (Shard& shard : shards_) {
            WriterLock lock(shard.mutex);
            entries_.fetch_sub(shard.map.size());
            out.merge(shard.map);  // keys of different shards never collide
        }
        return out;
    }

private:
    struct Shard {
        mutable SharedMutex mutex;
        Map map VYK_GUARDED_BY(mutex);
    };

    Shard& shard_for(std::string_view key) {
        return shards_[index_for(key)];
    }
    const Shard& shard_for(std::string_view key) const {
        return shards_[index_for(key)];
    }
    size_t index_for(std::string_view key) const {
        uint64_t h = detail::TextHash{}(key) ^ seed_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h & (ShardCount - 1);
    }

    uint64_t seed_;
    std::atomic<size_t> entries_{0};
    std::array<Shard, ShardCount> shards_;
};

}  // namespace vyk
