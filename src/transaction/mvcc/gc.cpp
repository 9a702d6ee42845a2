#include "transaction/mvcc/gc.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "transaction/tx_manager.hpp"

namespace vyk {

namespace {

// The entries a chunk reads from each tier, at most.
constexpr size_t kChunkEntries = 1024;
// Rounds at one key's deleted versions while flushes keep moving the table.
constexpr int kQuietRounds = 3;

// A copy of a version as one tier holds it.
struct Copy {
    std::string key;  // the whole VersionedKey
    ByteSlice value;
};

// One version of a user key (one VersionedKey), with the copy each tier
// holds of it: both when the version was written again after a flush, or
// when a flush was moving it while the tiers were read. A version's value
// carries its tag, so it is never empty: an empty copy stands for none.
struct StoredVersion {
    std::string key;
    uint64_t ts = 0;
    ByteSlice in_tier;
    ByteSlice in_store;

    // Readers answer the tier's copy, the later write, when there is one.
    bool deleted() const { return (in_tier.bytes.empty() ? in_store : in_tier).bytes == kDeletedVersion; }
};

// What the collection removes of one user key's versions (see gc.hpp).
struct Verdict {
    std::vector<const StoredVersion*> hidden;  // below a version readers at the watermark see
    std::vector<const StoredVersion*> lone_deleted;  // deleted, nothing older left; oldest first
};

bool is_version(std::string_view key, std::string_view value) {
    return has_version_tag(value) && is_versioned_key(key);
}

// One entry per VersionedKey of the two tiers' copies, both in key order.
std::vector<StoredVersion> pair_copies(std::vector<Copy> tier, std::vector<Copy> store) {
    std::vector<StoredVersion> versions;
    versions.reserve(std::max(tier.size(), store.size()));
    size_t t = 0;
    size_t s = 0;
    while (t < tier.size() || s < store.size()) {
        const bool from_tier = s == store.size() || (t < tier.size() && !ByteLess{}(store[s].key, tier[t].key));
        const bool from_store = t == tier.size() || (s < store.size() && !ByteLess{}(tier[t].key, store[s].key));
        StoredVersion version;
        version.key = std::move(from_tier ? tier[t].key : store[s].key);
        version.ts = decode_versioned_key(version.key)->ts;
        if (from_tier) version.in_tier = std::move(tier[t++].value);
        if (from_store) version.in_store = std::move(store[s++].value);
        versions.push_back(std::move(version));
    }
    return versions;
}

// The copies of the entries from `from` on, up to kChunkEntries entries;
// `end` is then the first key not read (none when the walk reached the end).
template <class Visit>
Status read_chunk(Visit&& visit_from, std::string_view from, std::vector<Copy>& copies,
                  std::optional<std::string>& end) {
    size_t visited = 0;
    return visit_from(from, [&](std::string_view key, const StoredValue& value) {
        if (visited == kChunkEntries) {
            end.emplace(key);
            return false;
        }
        ++visited;
        if (is_version(key, value.bytes)) copies.push_back({std::string(key), value.share()});
        return true;
    });
}

// The collection of one table, chunk by chunk.
//
// It holds no lock across calls: each read and each removal takes only the
// locks of its own call, for one chunk or one key at most. So the reads are
// not one snapshot: a flush may move entries from the tier into the store
// meanwhile. What keeps the collection right:
//   - each chunk reads the tier, then the store: an entry on its way is
//     seen at least once, maybe in both (one version, two copies);
//   - a version is one VersionedKey, whichever tiers hold a copy: the
//     store's copy of a version that the tier holds too is never taken for
//     an older version (the next flush writes the tier's over it);
//   - a removal removes exactly the copy read (version_store_delete_exact,
//     wos_delete_exact), the store's first: a copy written since stays, and
//     while the tier's copy stays readers answer it, not an older one;
//   - a hidden version stays hidden whatever happens beside it, so it is
//     removed whenever it is found;
//   - a lone deleted version may go only if no older version of its key
//     can appear: none that a flush was carrying while the collection read
//     the key and removed what lay under it. So it goes only when no flush
//     moved the table's entries from before the key was read to after the
//     versions under it were removed (flush_quiet_between); else the key is
//     read and judged again on its own, a few times, and otherwise left to
//     a later collection.
// A user key's versions need not lie side by side: keys that begin with it
// may sort among them. A key whose versions may run past the end of what a
// chunk read is read on from there to the oldest key a version of it can
// take, and kept in `handled` until the chunks have passed that key.
class TableCollection {
public:
    TableCollection(VersionStore& tier, const WosBackend& store, std::string_view table, uint64_t watermark)
        : tier_(tier), store_(store), table_(table), watermark_(watermark) {}

    Result<uint64_t> run() {
        std::string cursor;
        while (true) {
            VYK_ASSIGN(std::optional<std::string> next, collect_chunk(cursor));
            if (!next) return removed_;
            cursor = std::move(*next);
            std::erase_if(handled_, [&](const auto& entry) { return ByteLess{}(entry.second, cursor); });
        }
    }

private:
    template <class Fn>
    Status visit_tier(std::string_view from, Fn&& fn) {
        return version_store_visit_from(tier_, table_, from, std::forward<Fn>(fn));
    }
    template <class Fn>
    Status visit_store(std::string_view from, Fn&& fn) {
        return wos_visit_from(store_, table_, from, std::forward<Fn>(fn));
    }

    // Collects the keys whose versions start in the chunk from `cursor` on;
    // answers where the next chunk starts (none after the last).
    Result<std::optional<std::string>> collect_chunk(const std::string& cursor) {
        const FlushMark before = flush_mark(tier_, table_);
        std::vector<Copy> tier_copies;
        std::vector<Copy> store_copies;
        std::optional<std::string> tier_end;
        std::optional<std::string> store_end;
        const auto visit_tier_fn = [this](std::string_view from, auto&& fn) { return visit_tier(from, fn); };
        const auto visit_store_fn = [this](std::string_view from, auto&& fn) { return visit_store(from, fn); };
        VYK_TRY(read_chunk(visit_tier_fn, cursor, tier_copies, tier_end));
        VYK_TRY(read_chunk(visit_store_fn, cursor, store_copies, store_end));
        // Read in both tiers: every key before the nearer end.
        std::optional<std::string> end = std::move(tier_end);
        if (store_end && (!end || ByteLess{}(*store_end, *end))) end = std::move(store_end);
        if (end) {
            const auto past_end = [&](const Copy& copy) { return !ByteLess{}(copy.key, *end); };
            std::erase_if(tier_copies, past_end);
            std::erase_if(store_copies, past_end);
        }

        std::map<std::string, std::vector<StoredVersion>, ByteLess> by_user_key;
        for (StoredVersion& version : pair_copies(std::move(tier_copies), std::move(store_copies))) {
            const std::string_view user_key = decode_versioned_key(version.key)->user_key;
            by_user_key[std::string(user_key)].push_back(std::move(version));
        }
        for (auto& [user_key, versions] : by_user_key) {
            if (std::ranges::any_of(handled_, [&](const auto& entry) { return entry.first == user_key; })) continue;
            std::string oldest = encode_versioned_key(user_key, 0);
            if (end && !ByteLess{}(oldest, *end)) {
                VYK_ASSIGN(std::vector<StoredVersion> rest, read_versions_of(user_key, *end));
                std::ranges::move(rest, std::back_inserter(versions));
                handled_.emplace_back(user_key, std::move(oldest));
            }
            VYK_TRY(collect_key(user_key, versions, before));
        }
        return end;
    }

    // Removes what the verdict on `versions`, read since `before`, allows.
    Status collect_key(std::string_view user_key, std::vector<StoredVersion>& versions, const FlushMark& before) {
        VYK_ASSIGN(Verdict verdict, judge(user_key, versions));
        for (const StoredVersion* version : verdict.hidden) VYK_TRY(remove(*version));
        if (verdict.lone_deleted.empty()) return {};
        if (flush_quiet_between(before, flush_mark(tier_, table_))) return remove_all(verdict.lone_deleted);
        // Versions newer than those read decide nothing here.
        const std::string newest = versions.front().key;
        for (int round = 0; round < kQuietRounds; ++round) {
            const FlushMark again = flush_mark(tier_, table_);
            VYK_ASSIGN(std::vector<StoredVersion> reread, read_versions_of(user_key, newest));
            VYK_ASSIGN(Verdict second, judge(user_key, reread));
            for (const StoredVersion* version : second.hidden) VYK_TRY(remove(*version));
            if (second.lone_deleted.empty()) return {};
            if (flush_quiet_between(again, flush_mark(tier_, table_))) return remove_all(second.lone_deleted);
        }
        return {};
    }

    // The versions of `user_key` in both tiers, the tier read first, from
    // the key `from` to the oldest a version of it can take: older than
    // those of a chunk before `from`, or than one already read.
    Result<std::vector<StoredVersion>> read_versions_of(std::string_view user_key, std::string_view from) {
        const std::string oldest = encode_versioned_key(user_key, 0);
        const auto keep = [&](std::vector<Copy>& copies) {
            return [&copies, &oldest, user_key](std::string_view key, const StoredValue& value) {
                if (ByteLess{}(oldest, key)) return false;
                if (is_version_of(key, user_key) && has_version_tag(value.bytes))
                    copies.push_back({std::string(key), value.share()});
                return true;
            };
        };
        std::vector<Copy> tier_copies;
        std::vector<Copy> store_copies;
        VYK_TRY(visit_tier(from, keep(tier_copies)));
        VYK_TRY(visit_store(from, keep(store_copies)));
        return pair_copies(std::move(tier_copies), std::move(store_copies));
    }

    Result<bool> has_plain_entry(std::string_view user_key) {
        VYK_ASSIGN(std::optional<ByteSlice> in_tier, version_store_get(tier_, table_, user_key));
        if (in_tier) return true;
        VYK_ASSIGN(std::optional<ByteSlice> in_store, wos_get(store_, table_, user_key));
        return in_store.has_value();
    }

    Result<Verdict> judge(std::string_view user_key, std::vector<StoredVersion>& versions) {
        // One copy stands for each timestamp, so the order is strict.
        std::ranges::sort(versions, [](const StoredVersion& a, const StoredVersion& b) { return a.ts > b.ts; });
        Verdict verdict;
        std::vector<const StoredVersion*> kept;
        bool visible_seen = false;  // a version at or below the watermark came before
        for (const StoredVersion& version : versions) {
            (visible_seen && version.ts < watermark_ ? verdict.hidden : kept).push_back(&version);
            if (version.ts <= watermark_) visible_seen = true;
        }
        if (kept.empty() || !kept.back()->deleted()) return verdict;
        VYK_ASSIGN(const bool has_plain, has_plain_entry(user_key));
        if (has_plain) return verdict;
        for (; !kept.empty() && kept.back()->deleted(); kept.pop_back()) verdict.lone_deleted.push_back(kept.back());
        return verdict;
    }

    Status remove_all(const std::vector<const StoredVersion*>& versions) {
        for (const StoredVersion* version : versions) VYK_TRY(remove(*version));
        return {};
    }

    // Counts only the copies it removed: one rewritten or removed since it
    // was read stays, and is not counted.
    Status remove(const StoredVersion& version) {
        if (!version.in_store.bytes.empty()) {
            VYK_ASSIGN(const bool removed, wos_delete_exact(store_, table_, version.key, version.in_store.bytes));
            removed_ += removed ? 1 : 0;
        }
        if (!version.in_tier.bytes.empty()) {
            VYK_ASSIGN(const bool removed,
                       version_store_delete_exact(tier_, table_, version.key, version.in_tier.bytes));
            removed_ += removed ? 1 : 0;
        }
        return {};
    }

    VersionStore& tier_;
    const WosBackend& store_;
    const std::string_view table_;
    const uint64_t watermark_;
    uint64_t removed_ = 0;
    // User keys read whole, and the last key their versions may take.
    std::vector<std::pair<std::string, std::string>> handled_;
};

}  // namespace

uint64_t gc_watermark(const TxManager& tx_manager) {
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    bool any = false;
    tx_manager.active_snapshots->for_each([&](const std::string&, uint64_t read_ts) {
        oldest = std::min(oldest, read_ts);
        any = true;
    });
    return any ? oldest : tx_manager.current_timestamp();
}

Result<uint64_t> collect_table_versions(VersionStore& tier, const WosBackend& store, std::string_view table,
                                        uint64_t watermark) {
    return TableCollection(tier, store, table, watermark).run();
}

}  // namespace vyk
