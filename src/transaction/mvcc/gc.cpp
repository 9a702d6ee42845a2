#include "transaction/mvcc/gc.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/version_store.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "transaction/tx_manager.hpp"

namespace vyk {

namespace {

struct StoredVersion {
    std::string key;  // the whole VersionedKey
    uint64_t ts;
};

// User key -> its versions in the table's write tier.
using VersionsByKey = std::unordered_map<std::string, std::vector<StoredVersion>>;

Result<VersionsByKey> collect_versions(const VersionStore& store, std::string_view table) {
    VersionsByKey versions;
    VYK_TRY(version_store_visit_from(store, table, {}, [&](const std::string& key, const SharedBytes& value) {
        if (!has_version_tag(*value)) return true;
        auto decoded = decode_versioned_key(key);
        if (decoded) versions[std::string(decoded->user_key)].push_back({key, decoded->ts});
        return true;
    }));
    return versions;
}

// Removes the versions of one user key that the newest version at or below
// the watermark supersedes; answers how many it removed.
Result<uint64_t> remove_superseded(VersionStore& store, std::string_view table, std::vector<StoredVersion>& versions,
                                   uint64_t watermark) {
    std::stable_sort(versions.begin(), versions.end(),
                     [](const StoredVersion& a, const StoredVersion& b) { return a.ts > b.ts; });
    uint64_t removed = 0;
    bool visible_seen = false;  // a version at or below the watermark came before
    for (const StoredVersion& version : versions) {
        if (visible_seen && version.ts < watermark) {
            VYK_TRY(version_store_delete(store, table, version.key));
            ++removed;
        }
        if (version.ts <= watermark) visible_seen = true;
    }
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

Result<uint64_t> collect_table_versions(VersionStore& tier, std::string_view table, uint64_t watermark) {
    // A flush that copied a version before its removal here would store it
    // again.
    auto no_flush = hold_off_flushes(tier);
    VYK_ASSIGN(VersionsByKey versions, collect_versions(tier, table));
    uint64_t removed = 0;
    for (auto& [user_key, list] : versions) {
        VYK_ASSIGN(uint64_t collected, remove_superseded(tier, table, list, watermark));
        removed += collected;
    }
    return removed;
}

}  // namespace vyk
