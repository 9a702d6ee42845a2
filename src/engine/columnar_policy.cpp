#include "engine/columnar_policy.hpp"

#include <vector>

#include "columnar/kv_batch.hpp"
#include "engine/database.hpp"
#include "engine/scan.hpp"
#include "sql/planner/physical/plan_physical.hpp"
#include "sql/stored_rows.hpp"

namespace vyk {

namespace {

// The schema of the SQL table whose shard `table` is, if it is one.
columnar::SchemaRef shard_schema(const Database& db, std::string_view table) {
    const size_t marker = table.find("__shard_");
    if (marker == std::string_view::npos) return nullptr;
    return sql::lookup_table_schema(*db.table_schemas, table.substr(0, marker));
}

Result<columnar::RecordBatchRef> rows_batch(const columnar::SchemaRef& schema, std::vector<LiveRow> rows) {
    if (schema) {
        std::vector<std::string_view> values;
        values.reserve(rows.size());
        for (const LiveRow& row : rows) values.push_back(row.value.bytes);
        return sql::decode_stored_rows(schema, values);
    }
    columnar::KvPairs pairs;
    pairs.reserve(rows.size());
    for (LiveRow& row : rows) pairs.emplace_back(std::move(row.key), std::string(row.value.bytes));
    return columnar::kv_batch_from_pairs(std::move(pairs));
}

}  // namespace

Status refresh_table_cache(Database& db, std::string_view table) {
    ColumnarCache& cache = *db.columnar_cache;
    const uint64_t generation = cache.generation(table);
    VYK_ASSIGN(std::vector<LiveRow> rows, scan_live_rows(db, table));
    std::vector<columnar::RecordBatchRef> batches;
    if (!rows.empty()) {
        VYK_ASSIGN(columnar::RecordBatchRef batch, rows_batch(shard_schema(db, table), std::move(rows)));
        batches.push_back(std::move(batch));
    }
    return cache.load(table, std::move(batches), generation);
}

void apply_columnar_policy(Database& db, std::string_view table) {
    db.columnar_cache->note_write(table);
    const ColumnarRefresh& refresh = db.config.columnar_refresh;
    switch (refresh.kind) {
        case ColumnarRefresh::Kind::EveryWrite:
            (void)refresh_table_cache(db, table);
            break;
        case ColumnarRefresh::Kind::PendingRows:
            // A running flush is about to take the pending entries: a reload
            // now would be repeated by every write that lands meanwhile.
            if (flush_running(db.version_store)) break;
            if (version_store_count(db.version_store, table) >= refresh.threshold) (void)refresh_table_cache(db, table);
            break;
        case ColumnarRefresh::Kind::NoRefresh:
            break;
    }
}

}  // namespace vyk
