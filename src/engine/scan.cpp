/*
 * Reads one table through both tiers: visit_merged walks the write tier's copied entries and the
 * store's streamed ones together in key order, letting the tier win on equal keys, and each public
 * read filters or copies what it yields. scan_live_rows does its own merge, keeping tier values
 * shared and store values through ValueCopies. Tag handling is done per caller: visit_table strips
 * version suffixes, visit_live_rows drops versioned keys, and the range and stored visits hand
 * entries out as stored.
 */
#include "engine/scan.hpp"

#include <optional>
#include <utility>

#include "engine/database.hpp"
#include "storage/value_copies.hpp"
#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "util/bytes.hpp"

namespace vyk {

namespace {

// Every entry with start <= key < end of both tiers, in key order, the
// write tier's winning on equal keys; the tier is read first (see scan.hpp).
Status visit_merged(const Database& db, std::string_view table, std::string_view start,
                    std::optional<std::string_view> end, const ScanVisitor& visit) {
    VYK_ASSIGN(KvPairs tier, version_store_entries(db.version_store, table, start, end));
    auto next = tier.begin();
    VYK_TRY(wos_visit_from(db.select_wos_for_table(table), table, start,
                           [&](std::string_view key, const StoredValue& value) {
                               // End is exclusive; returning false stops the store's visit.
                               if (end && !ByteLess{}(key, *end)) return false;
                               // Example: tier {b, d} and store {a, b, c} yield a and c from the
                               // store and b and d from the tier, in the order a, b, c, d.
                               for (; next != tier.end() && ByteLess{}(next->key, key); ++next)
                                   visit(next->key, next->value);
                               // On an equal key the store's entry is dropped.
                               if (next != tier.end() && next->key == key) {
                                   visit(next->key, next->value);
                                   ++next;
                               } else {
                                   visit(key, value.bytes);
                               }
                               return true;
                           }));
    // Tier entries past the store's last key, or left when end stopped it; the tier read took the
    // same bounds, so all of them are below end.
    for (; next != tier.end(); ++next) visit(next->key, next->value);
    return {};
}

// The value a reader sees of a plain stored entry; none for a deleted one.
std::optional<ByteSlice> live_value(ByteSlice stored) {
    // Same tag rules as visit_table, applied to a ByteSlice by trimming its bytes in place.
    switch (classify_version_value(stored.bytes)) {
        case VersionTag::Deleted: return std::nullopt;
        case VersionTag::Live: stored.bytes.remove_prefix(kLiveVersionTag.size()); break;
        case VersionTag::Raw: break;
    }
    return stored;
}

}  // namespace

Status visit_table(const Database& db, std::string_view table, const ScanVisitor& visit) {
    // What a reader sees of a stored entry (see scan_table).
    return visit_merged(db, table, {}, std::nullopt, [&](std::string_view key, std::string_view value) {
        switch (classify_version_value(value)) {
            case VersionTag::Deleted: return;
            case VersionTag::Live: value.remove_prefix(kLiveVersionTag.size()); break;
            case VersionTag::Raw: break;
        }
        // Unlike visit_live_rows, versioned keys are kept and only lose their suffix.
        if (is_versioned_key(key)) key.remove_suffix(kVersionSuffixLength);
        visit(key, value);
    });
}

Status visit_stored_entries(const Database& db, std::string_view table, const ScanVisitor& visit) {
    return visit_merged(db, table, {}, std::nullopt, visit);
}

Result<uint64_t> scan_size_bound(const Database& db, std::string_view table, uint64_t per_entry) {
    uint64_t bound = 0;
    // Every tier entry counts, deleted ones and keys the store also holds included, which keeps
    // the sum an upper bound.
    VYK_TRY(version_store_visit_from(db.version_store, table, {}, [&](std::string_view key, const StoredValue& value) {
        bound += per_entry + key.size() + value.bytes.size();
        return true;
    }));
    VYK_ASSIGN(const uint64_t stored, wos_scan_bound(db.select_wos_for_table(table), table, per_entry));
    return bound + stored;
}

Status visit_live_rows(const Database& db, std::string_view table, const ScanVisitor& visit) {
    return visit_merged(db, table, {}, std::nullopt, [&](std::string_view key, std::string_view value) {
        // Versioned keys are skipped before their tags are read.
        if (is_versioned_key(key)) return;
        switch (classify_version_value(value)) {
            case VersionTag::Deleted: return;
            case VersionTag::Live: value.remove_prefix(kLiveVersionTag.size()); break;
            case VersionTag::Raw: break;
        }
        visit(key, value);
    });
}

Result<std::vector<LiveRow>> scan_live_rows(const Database& db, std::string_view table) {
    std::vector<LiveRow> tier;
    // Only plain keys are collected; share() keeps the tier's values without copying them.
    VYK_TRY(version_store_visit_from(db.version_store, table, {}, [&](std::string_view key, const StoredValue& value) {
        if (!is_versioned_key(key)) tier.push_back({std::string(key), value.share()});
        return true;
    }));
    // The store's entries arrive in key order; the tier's are merged in as
    // they come, the tier winning on equal keys.
    std::vector<LiveRow> rows;
    rows.reserve(tier.size());
    size_t next_tier = 0;
    // Drops deleted versions and strips the live tag, for rows from either tier.
    const auto keep = [&](LiveRow row) {
        if (std::optional<ByteSlice> value = live_value(std::move(row.value)))
            rows.push_back({std::move(row.key), std::move(*value)});
    };
    ValueCopies copies;
    VYK_TRY(wos_visit_from(db.select_wos_for_table(table), table, {}, [&](std::string_view key, const StoredValue& value) {
        if (is_versioned_key(key)) return true;
        while (next_tier < tier.size() && ByteLess{}(tier[next_tier].key, key)) keep(std::move(tier[next_tier++]));
        // A key the tier holds is left to the tier's entry, which the loop above or the final loop
        // emits later; a deleted tier version thus hides the store's row.
        if (next_tier < tier.size() && tier[next_tier].key == key) return true;
        keep({std::string(key), copies.keep(value)});
        return true;
    }));
    while (next_tier < tier.size()) keep(std::move(tier[next_tier++]));
    return rows;
}

Result<KvPairs> scan_table(const Database& db, std::string_view table) {
    KvPairs entries;
    VYK_TRY(visit_table(db, table, [&](std::string_view key, std::string_view value) {
        entries.push_back({std::string(key), std::string(value)});
    }));
    return entries;
}

Result<KvPairs> range_table(const Database& db, std::string_view table, std::string_view start,
                            std::string_view end) {
    if (!ByteLess{}(start, end)) return KvPairs{};
    KvPairs entries;
    VYK_TRY(visit_merged(db, table, start, end, [&](std::string_view key, std::string_view value) {
        entries.push_back({std::string(key), std::string(value)});
    }));
    return entries;
}

Result<uint64_t> count_table_entries(const Database& db, std::string_view table) {
    // Counts the tier before the store, in the same order as the other reads.
    const uint64_t pending = version_store_count(db.version_store, table);
    VYK_ASSIGN(uint64_t stored, wos_count(db.select_wos_for_table(table), table));
    return pending + stored;
}

}  // namespace vyk
