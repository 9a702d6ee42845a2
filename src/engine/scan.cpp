#include "engine/scan.hpp"

#include <optional>
#include <utility>

#include "engine/database.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "util/bytes.hpp"

namespace vyk {

namespace {

// Merges two key-ordered lists of distinct keys in one pass; on equal keys
// the tier's entry is kept and the store's dropped.
KvPairs merge_tier_first(KvPairs tier, KvPairs stored) {
    if (tier.empty()) return stored;
    if (stored.empty()) return tier;
    KvPairs out;
    out.reserve(tier.size() + stored.size());
    auto a = tier.begin();
    auto b = stored.begin();
    while (a != tier.end() && b != stored.end()) {
        if (ByteLess{}(b->key, a->key)) {
            out.push_back(std::move(*b++));
        } else {
            if (!ByteLess{}(a->key, b->key)) ++b;  // equal keys: the tier wins
            out.push_back(std::move(*a++));
        }
    }
    std::move(a, tier.end(), std::back_inserter(out));
    std::move(b, stored.end(), std::back_inserter(out));
    return out;
}

// Turns stored entries into what a reader sees (see scan_table), in place.
void present_versions(KvPairs& entries) {
    size_t kept = 0;
    for (KvPair& entry : entries) {
        switch (classify_version_value(entry.value)) {
            case VersionTag::Deleted: continue;
            case VersionTag::Live: entry.value.erase(0, 2); break;
            case VersionTag::Raw: break;
        }
        if (is_versioned_key(entry.key)) entry.key.resize(entry.key.size() - kVersionSuffixLength);
        if (&entries[kept] != &entry) entries[kept] = std::move(entry);
        ++kept;
    }
    entries.resize(kept);
}

// The entries with start <= key < end of both tiers, merged; the tier is
// read first (see scan.hpp).
Result<KvPairs> read_merged(const Database& db, std::string_view table, std::string_view start,
                            std::optional<std::string_view> end) {
    VYK_ASSIGN(KvPairs tier, version_store_entries(db.version_store, table, start, end));
    KvPairs stored;
    VYK_TRY(wos_visit_from(db.select_wos_for_table(table), table, start, CollectBelow{stored, end}));
    return merge_tier_first(std::move(tier), std::move(stored));
}

}  // namespace

Result<KvPairs> scan_table(const Database& db, std::string_view table) {
    VYK_ASSIGN(KvPairs entries, read_merged(db, table, {}, std::nullopt));
    present_versions(entries);
    return entries;
}

Result<KvPairs> range_table(const Database& db, std::string_view table, std::string_view start,
                            std::string_view end) {
    if (!ByteLess{}(start, end)) return KvPairs{};
    return read_merged(db, table, start, end);
}

Result<uint64_t> count_table_entries(const Database& db, std::string_view table) {
    const uint64_t pending = version_store_count(db.version_store, table);
    VYK_ASSIGN(uint64_t stored, wos_count(db.select_wos_for_table(table), table));
    return pending + stored;
}

}  // namespace vyk
