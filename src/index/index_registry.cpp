/*
 * Keeps the secondary hash indexes in a two-level map and applies inserts, lookups and removals to
 * one index under that index's own reader-writer lock. Each operation first resolves the index
 * with find_index, which returns a shared pointer, so an index unregistered meanwhile stays alive
 * for a call already holding it. Registering creates the table's column map on demand and fills an
 * empty slot with a new index.
 */
#include "index/index_registry.hpp"

#include <xxhash.h>

#include <algorithm>

#include "util/random.hpp"

namespace vyk {

size_t SeededBytesHash::operator()(std::string_view bytes) const {
    // Seeded XXH3 over the raw bytes; with the transparent equality, lookups take a string_view
    // without building a std::string.
    return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

// Each index draws its own seed when constructed; the map starts with no bucket hint.
HashIndex::HashIndex() : entries(0, SeededBytesHash{random_seed()}) {}

Status register_index(IndexRegistry& registry, std::string_view table, std::string_view column) {
    auto columns = registry.tables.get_or_create(table, [] { return std::make_shared<ColumnIndexes>(); });
    // The create callback inserts a null slot, which the update callback then fills; a slot that
    // already holds an index is left alone and reported as not added.
    const bool added = columns->upsert(
        column, [] { return std::shared_ptr<HashIndex>(); },
        [](std::shared_ptr<HashIndex>& index) {
            if (index) return false;
            index = std::make_shared<HashIndex>();
            return true;
        });
    if (!added) return fail(err::IndexAlreadyExists{std::string(table), std::string(column)});
    return {};
}

Status unregister_index(IndexRegistry& registry, std::string_view table, std::string_view column) {
    auto columns = registry.tables.get(table);
    // A table that never had an index and an unindexed column give the same IndexNotFound.
    if (!columns || !(*columns)->erase(column)) {
        return fail(err::IndexNotFound{std::string(table), std::string(column)});
    }
    return {};
}

bool has_index(const IndexRegistry& registry, std::string_view table, std::string_view column) {
    if (registry.tables.empty()) return false;  // every insert asks; most databases have no index
    bool found = false;
    // read runs the callback only when the table has a column map, so an unknown table leaves
    // found false.
    registry.tables.read(table, [&](const std::shared_ptr<ColumnIndexes>& columns) {
        found = columns->contains(column);
    });
    return found;
}

std::shared_ptr<HashIndex> find_index(const IndexRegistry& registry, std::string_view table,
                                      std::string_view column) {
    auto columns = registry.tables.get(table);
    if (!columns) return nullptr;
    return (*columns)->get(column).value_or(nullptr);
}

void index_insert(IndexRegistry& registry, std::string_view table, std::string_view column,
                  std::string_view bytes, uint64_t row_id) {
    auto index = find_index(registry, table, column);
    if (!index) return;
    WriterLock lock(index->mutex);
    auto it = index->entries.find(bytes);
    // A new entry is made only for bytes not seen yet; the id is appended even when already
    // listed, so duplicates stay.
    if (it == index->entries.end()) it = index->entries.emplace(std::string(bytes), std::vector<uint64_t>{}).first;
    it->second.push_back(row_id);
}

std::optional<std::vector<uint64_t>> index_row_ids(const IndexRegistry& registry, std::string_view table,
                                                   std::string_view column, std::string_view bytes) {
    auto index = find_index(registry, table, column);
    if (!index) return std::nullopt;
    ReaderLock lock(index->mutex);
    auto it = index->entries.find(bytes);
    // The list is copied under the reader lock so the caller may use it after the lock is
    // released.
    return it == index->entries.end() ? std::vector<uint64_t>{} : it->second;
}

void index_remove_row_id(IndexRegistry& registry, std::string_view table, std::string_view column,
                         std::string_view bytes, uint64_t row_id) {
    auto index = find_index(registry, table, column);
    if (!index) return;
    WriterLock lock(index->mutex);
    auto it = index->entries.find(bytes);
    if (it == index->entries.end()) return;
    std::erase(it->second, row_id);
    // An emptied list removes its entry, keeping the rule that listed bytes have at least one id.
    if (it->second.empty()) index->entries.erase(it);
}

void index_remove_key(IndexRegistry& registry, std::string_view table, std::string_view column,
                      std::string_view bytes) {
    // The ids are copied first and each removal retakes the writer lock, so an id inserted between
    // the copy and the removals remains; a list {4, 4, 9} removes both 4s, finds nothing on the
    // second 4, then removes 9 and the entry.
    auto row_ids = index_row_ids(registry, table, column, bytes);
    if (!row_ids) return;
    for (uint64_t row_id : *row_ids) index_remove_row_id(registry, table, column, bytes, row_id);
}

}  // namespace vyk
