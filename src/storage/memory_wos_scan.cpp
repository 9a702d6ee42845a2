/*
 * Answers copies of a table's entries, of a half-open key interval of them, or of their count,
 * each under the store's shared lock. table_map finds the table's map by name, and copy_pairs
 * copies the pairs between two of its iterators in the map's order.
 */
#include "storage/memory_wos_scan.hpp"

#include <mutex>
#include <string>

namespace vyk {

namespace {

const MemoryWos::TableMap* table_map(const MemoryWos& store, std::string_view table) {
    auto it = store.tables.find(std::string(table));
    return it == store.tables.end() ? nullptr : &it->second;
}

KvPairs copy_pairs(MemoryWos::TableMap::const_iterator first,
                   MemoryWos::TableMap::const_iterator last, size_t reserve) {
    KvPairs out;
    out.reserve(reserve);
    for (; first != last; ++first) out.push_back({first->first, *first->second});
    return out;
}

}  // namespace

KvPairs memory_wos_scan_table(const MemoryWos& store, std::string_view table) {
    std::shared_lock lock(store.mutex);
    const auto* map = table_map(store, table);
    if (map == nullptr) return {};
    return copy_pairs(map->begin(), map->end(), map->size());
}

KvPairs memory_wos_range(const MemoryWos& store, std::string_view table, std::string_view start,
                         std::string_view end) {
    // This check runs before the lock is taken, and start equal to end answers nothing. For start
    // "b" and end "d", both bounds go through lower_bound, so "b" and "c" are copied and "d" is
    // not.
    if (!ByteLess{}(start, end)) return {};
    std::shared_lock lock(store.mutex);
    const auto* map = table_map(store, table);
    if (map == nullptr) return {};
    return copy_pairs(map->lower_bound(start), map->lower_bound(end), 0);
}

uint64_t memory_wos_count(const MemoryWos& store, std::string_view table) {
    std::shared_lock lock(store.mutex);
    const auto* map = table_map(store, table);
    return map == nullptr ? 0 : map->size();
}

}  // namespace vyk
