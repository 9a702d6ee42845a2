#include "storage/version_store.hpp"

#include "util/saturating.hpp"

namespace vyk {

using SkipListRef = std::shared_ptr<SkipListStore>;
using BatchesRef = std::shared_ptr<BatchStore>;

VersionStore new_skiplist_store() { return {std::make_shared<SkipListStore>()}; }

void skiplist_store_insert(SkipListStore& store, std::string_view table, std::string_view key,
                           SharedBytes value) {
    // The put runs under the shard's lock (see SkipListStore::tables).
    const auto put = [&](const std::shared_ptr<TableEntries>& entries) { entries->put(key, std::move(value)); };
    if (!store.tables.read(table, put))
        store.tables.upsert(table, [] { return std::make_shared<TableEntries>(); }, put);
    store.pending.fetch_add(1);
}

void skiplist_store_insert_rows(SkipListStore& store, std::string_view table, std::span<KvPair> rows) {
    // Like a single insert, the rows go in under the shard's lock.
    const auto put_all = [&](const std::shared_ptr<TableEntries>& entries) {
        for (KvPair& row : rows) entries->put(row.key, std::make_shared<const std::string>(std::move(row.value)));
    };
    if (!store.tables.read(table, put_all))
        store.tables.upsert(table, [] { return std::make_shared<TableEntries>(); }, put_all);
    store.pending.fetch_add(rows.size());
}

bool skiplist_store_delete(SkipListStore& store, std::string_view table, std::string_view key) {
    auto entries = skiplist_store_table_get(store, table);
    if (!entries || !entries->erase(key)) return false;
    // A flush may have reset the count after this entry was counted.
    saturating_subtract(store.pending, 1);
    return true;
}

std::shared_ptr<TableEntries> skiplist_store_table_get(const SkipListStore& store,
                                                       std::string_view table) {
    return store.tables.get(table).value_or(nullptr);
}

Result<SharedBytes> version_store_get(const VersionStore& store, std::string_view table, std::string_view key) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Result<SharedBytes> {
                                     auto entries = skiplist_store_table_get(*skiplist, table);
                                     return entries ? entries->get(key) : nullptr;
                                 },
                                 [&](const BatchesRef& batches) { return batches->get(table, key); }},
                      store.tier);
}

std::shared_lock<std::shared_mutex> hold_off_flushes(const VersionStore& store) {
    return std::visit(Overloaded{[](const SkipListRef& skiplist) { return std::shared_lock(skiplist->flush_gate); },
                                 [](const BatchesRef&) { return std::shared_lock<std::shared_mutex>(); }},
                      store.tier);
}

bool flush_due(const VersionStore& store) {
    return std::visit(Overloaded{[](const SkipListRef& skiplist) {
                                     return skiplist->pending.load() >= skiplist->flush_threshold;
                                 },
                                 [](const BatchesRef& batches) { return batches->flush_due(); }},
                      store.tier);
}

Status version_store_insert(VersionStore& store, std::string_view table, std::string_view key, SharedBytes value) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Status {
                                     skiplist_store_insert(*skiplist, table, key, std::move(value));
                                     return {};
                                 },
                                 [&](const BatchesRef& batches) {
                                     return batches->put(table, std::string(key), std::string(*value));
                                 }},
                      store.tier);
}

Result<bool> version_store_delete(VersionStore& store, std::string_view table, std::string_view key) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Result<bool> {
                                     return skiplist_store_delete(*skiplist, table, key);
                                 },
                                 [&](const BatchesRef& batches) { return batches->remove(table, std::string(key)); }},
                      store.tier);
}

uint64_t version_store_count(const VersionStore& store, std::string_view table) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> uint64_t {
                                     auto entries = skiplist_store_table_get(*skiplist, table);
                                     return entries ? entries->size() : 0;
                                 },
                                 [&](const BatchesRef& batches) {
                                     uint64_t rows = 0;
                                     for (const auto& batch : batches->lookup(table)) rows += batch->num_rows();
                                     return rows;
                                 }},
                      store.tier);
}

std::vector<std::string> version_store_table_names(const VersionStore& store) {
    return std::visit(Overloaded{[](const SkipListRef& skiplist) { return skiplist->tables.keys(); },
                                 [](const BatchesRef& batches) { return batches->table_names(); }},
                      store.tier);
}

Result<KvPairs> version_store_entries(const VersionStore& store, std::string_view table, std::string_view start,
                                      std::optional<std::string_view> end) {
    return std::visit(Overloaded{[&](const SkipListRef& skiplist) -> Result<KvPairs> {
                                     KvPairs entries;
                                     if (auto map = skiplist_store_table_get(*skiplist, table))
                                         map->for_each_from(start, CollectBelow{entries, end});
                                     return entries;
                                 },
                                 [&](const BatchesRef& batches) { return batches->entries(table, start, end); }},
                      store.tier);
}

}  // namespace vyk
