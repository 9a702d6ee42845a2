#include "transaction/mvcc/gc.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "transaction/tx_manager.hpp"

namespace vyk {

namespace {

struct StoredVersion {
    std::string key;  // the whole VersionedKey
    uint64_t ts;
    bool deleted;
    bool in_tier;  // else in the store
};

// User key -> its versions in both tiers.
using VersionsByKey = std::unordered_map<std::string, std::vector<StoredVersion>>;

// A visitor that files every version it meets under its user key.
auto collect_into(VersionsByKey& versions, bool in_tier) {
    return [&versions, in_tier](std::string_view key, const StoredValue& value) {
        if (!has_version_tag(value.bytes) || !is_versioned_key(key)) return true;
        const DecodedVersionedKey decoded = *decode_versioned_key(key);
        versions[std::string(decoded.user_key)].push_back(
            {std::string(key), decoded.ts, value.bytes == kDeletedVersion, in_tier});
        return true;
    };
}

Result<bool> has_plain_entry(const VersionStore& tier, const WosBackend& store, std::string_view table,
                             std::string_view user_key) {
    VYK_ASSIGN(std::optional<ByteSlice> in_tier, version_store_get(tier, table, user_key));
    if (in_tier) return true;
    VYK_ASSIGN(std::optional<ByteSlice> in_store, wos_get(store, table, user_key));
    return in_store.has_value();
}

// The versions of one user key that the collection removes (see gc.hpp).
std::vector<const StoredVersion*> collectable(std::vector<StoredVersion>& versions, uint64_t watermark,
                                              bool has_plain) {
    // Tier versions were filed first, so a stable sort keeps them ahead at
    // equal timestamps.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const StoredVersion& a, const StoredVersion& b) { return a.ts > b.ts; });
    std::vector<const StoredVersion*> removed;
    std::vector<const StoredVersion*> kept;
    bool visible_seen = false;  // a version at or below the watermark came before
    for (const StoredVersion& version : versions) {
        if (visible_seen && version.ts < watermark) {
            removed.push_back(&version);
        } else {
            kept.push_back(&version);
        }
        if (version.ts <= watermark) visible_seen = true;
    }
    for (; !has_plain && !kept.empty() && kept.back()->deleted; kept.pop_back()) removed.push_back(kept.back());
    return removed;
}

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
    // No flush runs from the reads to the last removal. Between the two
    // reads, a flush would show a version in both tiers, and the store's
    // copy, by then the only one, would be taken for an older duplicate.
    // Between the reads and a removal, a flush would move a tier version
    // into the store under the key of the store copy doomed as its older
    // duplicate (the same version written again at its timestamp), and the
    // removal would delete it.
    auto no_flush = hold_off_flushes(tier);
    VersionsByKey versions;
    VYK_TRY(version_store_visit_from(tier, table, {}, collect_into(versions, true)));
    VYK_TRY(wos_visit_from(store, table, {}, collect_into(versions, false)));
    uint64_t removed = 0;
    for (auto& [user_key, list] : versions) {
        VYK_ASSIGN(bool has_plain, has_plain_entry(tier, store, table, user_key));
        for (const StoredVersion* version : collectable(list, watermark, has_plain)) {
            if (version->in_tier) {
                VYK_TRY(version_store_delete(tier, table, version->key));
            } else {
                VYK_TRY(wos_delete(store, table, version->key));
            }
            ++removed;
        }
    }
    return removed;
}

}  // namespace vyk
