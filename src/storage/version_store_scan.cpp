/*
 * Copies a table's entries, a key interval of them, their count, or the tier's table names out of
 * the skip-list variant of the write tier. Each read first finds the table's map through
 * skiplist_store_table_get. An absent table answers empty results or 0.
 */
#include "storage/version_store_scan.hpp"

#include "util/bytes.hpp"

namespace vyk {

namespace {

const SkipListStore& skiplist_of(const VersionStore& store) {
    // std::get throws std::bad_variant_access when the tier holds the batch variant, so every read
    // here requires the skip-list variant.
    return *std::get<std::shared_ptr<SkipListStore>>(store.tier);
}

KvPairs collect(const TableEntries& entries, std::string_view start, std::string_view end,
                bool bounded) {
    KvPairs out;
    out.reserve(entries.size());
    entries.for_each_from(start, [&](const std::string& key, const SharedBytes& value) {
        // With end "m", the walk copies "a" and "k" and stops at "m", the first key not below
        // `end`.
        if (bounded && !ByteLess{}(key, end)) return false;
        out.push_back({key, *value});
        return true;
    });
    return out;
}

}  // namespace

Result<KvPairs> write_tier_entries(const VersionStore& store, std::string_view table) {
    auto entries = skiplist_store_table_get(skiplist_of(store), table);
    if (!entries) return KvPairs{};
    return collect(*entries, {}, {}, false);
}

Result<KvPairs> write_tier_range(const VersionStore& store, std::string_view table,
                                 std::string_view start, std::string_view end) {
    auto entries = skiplist_store_table_get(skiplist_of(store), table);
    // An empty or inverted interval, such as start "m" with end "c", answers no entries without
    // walking the map.
    if (!entries || !ByteLess{}(start, end)) return KvPairs{};
    return collect(*entries, start, end, true);
}

uint64_t write_tier_count(const VersionStore& store, std::string_view table) {
    auto entries = skiplist_store_table_get(skiplist_of(store), table);
    return entries ? entries->size() : 0;
}

std::vector<std::string> write_tier_table_names(const VersionStore& store) {
    return skiplist_of(store).tables.keys();
}

}  // namespace vyk
