#include "engine/columnar_policy.hpp"

#include <vector>

#include "catalog/storage_table_name.hpp"
#include "columnar/kv_batch.hpp"
#include "engine/database.hpp"
#include "engine/live_row_batches.hpp"
#include "engine/scan.hpp"
#include "query/planner/physical/plan_physical.hpp"
#include "storage/stored_row_keys.hpp"

namespace vyk {

namespace {

// The schema of the SQL table whose shard `table` is, if it is one. A shard
// is named after its table's registered name, exactly.
columnar::SchemaRef shard_schema(const Database& db, std::string_view table) {
    const std::optional<StorageTableName> shard = parse_storage_table_name(table);
    if (!shard || shard->kind != StorageTableKind::Shard) return nullptr;
    return sql::registered_schema(*db.table_schemas, shard->table);
}

// SQL rows: batches of the schema, the keys' hashes for appends, and
// whether every row is stored under the key its first column gives.
Result<CachedRows> sql_rows(const Database& db, std::string_view table, columnar::SchemaRef schema) {
    CachedRows cached{{}, std::move(schema), {}, true};
    std::vector<uint64_t> hashes;  // of the rows' keys, in row order
    VYK_ASSIGN(cached.batches, live_row_batches(db, table, cached.schema, [&](std::string_view key) {
                   hashes.push_back(KeyHashSet::hash(key));
                   cached.keys.insert(hashes.back());
               }));
    size_t first = 0;
    for (const columnar::RecordBatchRef& batch : cached.batches) {
        if (!cached.keys_from_first_column) break;
        cached.keys_from_first_column =
            sql::keys_follow_first_column(*batch, std::span(hashes).subspan(first, batch->num_rows()));
        first += batch->num_rows();
    }
    return cached;
}

// Whether the table's cached entry is stale by at least as many writes as it
// holds rows: a reload then reads no more rows than those writes brought,
// so the reloads of a run of writes cost time linear in its writes. A table
// without an entry is left to the next query.
bool reload_paid_for(const ColumnarCache& cache, std::string_view table) {
    const uint64_t acknowledged = cache.generation(table);
    bool paid = false;
    cache.with_table(table, [&](const CachedTable& entry) {
        const uint64_t stale_by = acknowledged - entry.generation;
        uint64_t rows = 0;
        // Counted only as far as needed: an entry of many appended batches
        // is mostly found unpaid after its first few.
        for (size_t i = 0; i < entry.batches.size() && rows <= stale_by; ++i) rows += entry.batches[i]->num_rows();
        paid = stale_by >= rows;
    });
    return paid;
}

Result<CachedRows> kv_rows(std::vector<LiveRow> rows) {
    CachedRows cached;
    if (rows.empty()) return cached;
    columnar::KvPairs pairs;
    pairs.reserve(rows.size());
    for (LiveRow& row : rows) pairs.emplace_back(std::move(row.key), std::string(row.value.bytes));
    VYK_ASSIGN(columnar::RecordBatchRef batch, columnar::kv_batch_from_pairs(std::move(pairs)));
    cached.batches.push_back(std::move(batch));
    return cached;
}

// The table's rows, decoded, and the cache's answer to their load, whose
// only failure is want of room.
struct LoadedRows {
    std::vector<columnar::RecordBatchRef> batches;
    Status cached;
};

Result<LoadedRows> load_rows(Database& db, std::string_view table) {
    ColumnarCache& cache = *db.columnar_cache;
    const uint64_t generation = cache.generation(table);
    columnar::SchemaRef schema = shard_schema(db, table);
    CachedRows cached;
    if (schema) {
        VYK_ASSIGN(cached, sql_rows(db, table, std::move(schema)));
    } else {
        VYK_ASSIGN(std::vector<LiveRow> rows, scan_live_rows(db, table));
        VYK_ASSIGN(cached, kv_rows(std::move(rows)));
    }
    LoadedRows loaded{cached.batches, {}};
    loaded.cached = cache.load(table, std::move(cached), generation);
    return loaded;
}

}  // namespace

Result<std::vector<columnar::RecordBatchRef>> load_table_cache(Database& db, std::string_view table) {
    VYK_ASSIGN(LoadedRows loaded, load_rows(db, table));
    return std::move(loaded.batches);
}

bool caches_sql_rows(const Database& db, std::string_view table) { return shard_schema(db, table) != nullptr; }

Status refresh_table_cache(Database& db, std::string_view table) {
    VYK_ASSIGN(LoadedRows loaded, load_rows(db, table));
    return loaded.cached;
}

void apply_columnar_policy(Database& db, std::string_view table, uint64_t writes) {
    for (uint64_t i = 0; i < writes; ++i) db.columnar_cache->note_write(table);
    const ColumnarRefresh& refresh = db.config.columnar_refresh;
    switch (refresh.kind) {
        case ColumnarRefresh::Kind::EveryWrite:
            (void)refresh_table_cache(db, table);
            break;
        case ColumnarRefresh::Kind::PendingRows:
            // A running flush is about to take the pending entries: a reload
            // now would be repeated by every write that lands meanwhile.
            if (flush_running(db.version_store)) break;
            if (version_store_count(db.version_store, table) < refresh.threshold) break;
            if (reload_paid_for(*db.columnar_cache, table)) (void)refresh_table_cache(db, table);
            break;
        case ColumnarRefresh::Kind::NoRefresh:
            break;
    }
}

}  // namespace vyk
