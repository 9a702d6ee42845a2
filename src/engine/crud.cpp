/*
 * Implements the insert and get paths of the key-value tables over the write tier, the table's
 * write-optimized store and the versions. insert_row picks the target (a partition child or the
 * table itself) and, while holding the key's order guard, logs the pair and puts it into the write
 * tier. After that it indexes the key, runs the flush test and the columnar policy, counts
 * partition writes, marks dependent views and bumps the count. insert_rows does this once per
 * batch for unpartitioned tables. engine_get tries the write tier, then the store, then an exact
 * version, recording hits and misses as it goes.
 */
#include "engine/crud.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/columnar_policy.hpp"
#include "engine/database.hpp"
#include "engine/routing.hpp"
#include "engine/flush.hpp"
#include "engine/write_log.hpp"
#include "engine/versions.hpp"

namespace vyk {

namespace {

// This is the only column whose index these inserts keep up. No other column's index is touched
// here.
constexpr std::string_view kKeyColumn = "key";

// Takes the table's next row id and records the key under it in the table's
// index on "key". Both happen under the counter's shard lock, so the worker
// receives one table's updates in row-id order.
void index_key(Database& db, std::string_view table, std::string_view key) {
    // A table with no counter yet starts from 0. The shard lock held across this lambda keeps id
    // taking and sending together.
    db.row_counters->upsert(table, [] { return uint64_t{0}; }, [&](uint64_t& counter) {
        // Post-increment: a counter at 5 gives row id 5 and is left at 6.
        const uint64_t row_id = counter++;
        if (db.index_tx) {
            // A worker that is gone loses the update; the insert goes on.
            db.index_tx->send(UpdateIndex{std::string(table), std::string(kKeyColumn), std::string(key), row_id});
        } else {
            // With no worker channel, the index is changed inline, still under the shard lock, so
            // ids reach it in order.
            index_insert(*db.index_registry, table, kKeyColumn, key, row_id);
        }
    });
}

void index_inserted_key(Database& db, std::string_view table, std::string_view key) {
    // Tables without a key index take no row id: their counter never advances.
    if (has_index(*db.index_registry, table, kKeyColumn)) index_key(db, table, key);
}

uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch gives a negative count, which is clamped to 0 instead of
    // wrapping to a huge unsigned value.
    return static_cast<uint64_t>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count()));
}

void record_partition_write(Database& db, std::string_view child) {
    db.partition_write_stats->upsert(child, [] { return PartitionWriteStats{}; },
                                     [](PartitionWriteStats& stats) { ++stats.writes; });
    // unix_seconds_now only seeds a new entry and the update does nothing, so the entry keeps the
    // time of the child's first recorded write.
    db.partition_first_write->upsert(child, unix_seconds_now, [](uint64_t&) {});
}

}  // namespace

Status flush_if_due(Database& db) {
    // Below the threshold this returns success without flushing.
    if (!flush_due(db.version_store)) return {};
    return flush_table_as_writer(db);
}

Status insert_row(Database& db, std::string_view table, std::string_view key, std::string_view value) {
    // nullopt when the table is not partitioned; the named table is then the target.
    const std::optional<std::string> partition = partition_for_write(db, table, key);
    const std::string_view target = partition ? std::string_view(*partition) : table;
    {
        // The guard lives only until the closing brace, across the log append and the tier insert;
        // indexing and the later steps run after it is released.
        auto ordered = order_key(db, target, key);
        // The log comes first: a failed append returns before the write tier is touched.
        VYK_TRY(log_insert(db, target, key, value));
        VYK_TRY(version_store_insert(db.version_store, target, key, value));
    }
    index_inserted_key(db, target, key);
    // A failed flush returns here, skipping the columnar policy, partition stats, views and count
    // for a row already in the tier.
    VYK_TRY(flush_if_due(db));
    apply_columnar_policy(db, target);
    // Only writes routed to a partition child are counted, i.e. when target differs from the named
    // table.
    if (target != table) record_partition_write(db, target);
    update_dependent_views(*db.materialized_views, target);
    db.metrics->increment(Counter::insert_count);
    return {};
}

Status insert_rows(Database& db, std::string_view table, std::span<const SharedEntry> rows) {
    if (is_partitioned(db, table)) {
        // Each key may route to a different child, so rows go one by one and stop at the first
        // failure; earlier rows stay inserted.
        for (const SharedEntry& row : rows) VYK_TRY(insert_row(db, table, row.key, row.value.bytes));
        return {};
    }
    size_t logged = 0;
    Status outcome;
    {
        auto ordered = order_rows(db, table, rows);
        // logged receives how many leading rows reached the log.
        outcome = log_inserts(db, table, rows, logged);
        // Only the logged prefix goes on: if logging fails at the seventh of ten rows, the six
        // before it are applied.
        rows = rows.first(logged);
        // A log failure takes precedence; a tier failure is kept only when logging succeeded.
        if (Status applied = version_store_insert_shared(db.version_store, table, rows); outcome && !applied) {
            outcome = std::move(applied);
        }
    }
    // Nothing logged means no index, flush, policy or view work; only the status is returned.
    if (rows.empty()) return outcome;
    if (has_index(*db.index_registry, table, kKeyColumn)) {
        for (const SharedEntry& row : rows) index_key(db, table, row.key);
    }
    // The rows applied count as written whatever failed: the cache must
    // learn of them.
    Status flushed = outcome ? flush_if_due(db) : Status{};
    apply_columnar_policy(db, table, rows.size());
    update_dependent_views(*db.materialized_views, table);
    db.metrics->increment(Counter::insert_count, rows.size());
    // A log or tier failure is returned ahead of any flush failure.
    VYK_TRY(std::move(outcome));
    return flushed;
}

Result<std::optional<ByteSlice>> engine_get(Database& db, std::string_view table, std::string_view key) {
    Metrics& metrics = *db.metrics;
    // Unlike the write path, the storage table comes from storage_table_for_key.
    const std::string target = storage_table_for_key(db, table, key);
    VYK_ASSIGN(std::optional<ByteSlice> value, version_store_get(db.version_store, target, key));
    if (value) {
        metrics.increment(Counter::get_count);
        metrics.increment(Counter::write_tier_hits);
        return value;
    }
    metrics.increment(Counter::write_tier_misses);
    VYK_ASSIGN(std::optional<ByteSlice> stored, wos_get(db.select_wos_for_table(target), target, key));
    if (stored) {
        metrics.increment(Counter::get_count);
        metrics.increment(Counter::store_hits);
        return stored;
    }
    metrics.increment(Counter::store_misses);
    VYK_ASSIGN(VersionRead version,
               read_exact_version(db, target, key, db.tx_manager->allocate_commit_ts().value_or(UINT64_MAX)));
    // Value and Deleted return without bumping get_count; only NotFound reaches the count below.
    switch (version.kind) {
        case VersionRead::Kind::Value:
            return std::optional<ByteSlice>(std::move(version.value));
        case VersionRead::Kind::Deleted:
            return std::optional<ByteSlice>();
        case VersionRead::Kind::NotFound:
            break;
    }
    metrics.increment(Counter::get_count);
    return std::optional<ByteSlice>();
}

}  // namespace vyk
