#include "storage/version_store.hpp"

namespace vyk {

VersionStore new_skiplist_store() { return {std::make_shared<SkipListStore>()}; }

void skiplist_store_insert(SkipListStore& store, std::string_view table, std::string_view key,
                           SharedBytes value) {
    // The put runs under the shard's lock (see SkipListStore::tables).
    const auto put = [&](const std::shared_ptr<TableEntries>& entries) { entries->put(key, std::move(value)); };
    if (!store.tables.read(table, put))
        store.tables.upsert(table, [] { return std::make_shared<TableEntries>(); }, put);
    store.pending.fetch_add(1);
}

bool skiplist_store_delete(SkipListStore& store, std::string_view table, std::string_view key) {
    auto entries = skiplist_store_table_get(store, table);
    if (!entries || !entries->erase(key)) return false;
    store.pending.fetch_sub(1);
    return true;
}

std::shared_ptr<TableEntries> skiplist_store_table_get(const SkipListStore& store,
                                                       std::string_view table) {
    return store.tables.get(table).value_or(nullptr);
}

SharedBytes version_store_get(const VersionStore& store, std::string_view table,
                              std::string_view key) {
    return std::visit(
        [&](const std::shared_ptr<SkipListStore>& skiplist) -> SharedBytes {
            auto entries = skiplist_store_table_get(*skiplist, table);
            return entries ? entries->get(key) : nullptr;
        },
        store.tier);
}

bool flush_due(const VersionStore& store) {
    return std::visit(
        [](const std::shared_ptr<SkipListStore>& skiplist) {
            return skiplist->pending.load() >= skiplist->flush_threshold;
        },
        store.tier);
}

}  // namespace vyk
