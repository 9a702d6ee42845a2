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

// The value a reader sees of a plain stored entry; null for a deleted one.
SharedBytes live_value(const SharedBytes& stored) {
    switch (classify_version_value(*stored)) {
        case VersionTag::Deleted: return nullptr;
        case VersionTag::Live: return make_shared_bytes(std::string_view(*stored).substr(2));
        case VersionTag::Raw: break;
    }
    return stored;
}

}  // namespace

Result<std::vector<SharedEntry>> scan_live_rows(const Database& db, std::string_view table) {
    std::vector<SharedEntry> tier;
    VYK_TRY(version_store_visit_from(db.version_store, table, {}, [&](const auto& key, const SharedBytes& value) {
        if (!is_versioned_key(key)) tier.push_back({std::string(key), value});
        return true;
    }));
    // The store's entries arrive in key order; the tier's are merged in as
    // they come, the tier winning on equal keys.
    std::vector<SharedEntry> rows;
    rows.reserve(tier.size());
    size_t next_tier = 0;
    const auto keep = [&](SharedEntry entry) {
        if (SharedBytes value = live_value(entry.value)) rows.push_back({std::move(entry.key), std::move(value)});
    };
    VYK_TRY(wos_visit_from(db.select_wos_for_table(table), table, {}, [&](const auto& key, const SharedBytes& value) {
        if (is_versioned_key(key)) return true;
        while (next_tier < tier.size() && ByteLess{}(tier[next_tier].key, key)) keep(std::move(tier[next_tier++]));
        if (next_tier < tier.size() && tier[next_tier].key == key) return true;
        keep({std::string(key), value});
        return true;
    }));
    while (next_tier < tier.size()) keep(std::move(tier[next_tier++]));
    return rows;
}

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
