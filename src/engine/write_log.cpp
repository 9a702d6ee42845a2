/*
 * Builds and appends the write-ahead records of each key-value write road, after first claiming
 * the table in the store its entries flush to and checking catalogue rows, so a refused table or
 * row fails before anything is logged. Each log_* function takes a claim, checks, appends through
 * wal_append when the database logs writes, and keeps the claim once the append succeeded or none
 * was needed; returning earlier drops it. wal_append picks the plain or encrypted log, syncs it in
 * Fsync mode inline or through the background worker, and publishes each record to the replication
 * master. The order helpers and checkpoint_log act only on the plain log.
 */
#include "engine/write_log.hpp"

#include <string>
#include <vector>

#include "catalog/loaders.hpp"
#include "engine/database.hpp"
#include "replication/master.hpp"
#include "transaction/mvcc/versioned_key.hpp"
#include "wal/encrypted_wal.hpp"
#include "wal/wal_file.hpp"

namespace vyk {

namespace {

bool logs_writes(const Database& db) {
    // True only when logging is on and some sink exists; a replication master alone is enough, and
    // then wal_append publishes without writing any log file.
    return db.wal_mode != WalMode::Off && (db.wal || db.encrypted_wal || db.replication_master);
}

bool encryption_in_force(const Database& db) {
    // Any non-null config counts as encryption in force, whatever it holds.
    return db.encryption.read([](const std::shared_ptr<const EncryptionConfig>& config) { return config != nullptr; });
}

template <class Log>
Status sync_after_append(Database& db, const std::shared_ptr<Log>& log) {
    // Modes other than Fsync return right after the append without syncing.
    if (db.wal_mode != WalMode::Fsync) return {};
    // Without a worker the sync runs inline and its failure fails the write, although the records
    // are already appended.
    if (!db.index_tx) return wal_sync(*log);
    // A worker that is gone loses the request; the append stands.
    db.index_tx->send(SyncLog{[weak = std::weak_ptr<Log>(log)]() -> Status {
        // The weak pointer lets the log close before the worker reaches this task; the sync then
        // does nothing and reports success.
        if (auto open = weak.lock()) return wal_sync(*open);
        return {};
    }});
    return {};
}

Status append_to_logs(Database& db, std::span<const WalRecord> records) {
    // Encryption in force takes precedence over an open plain log, so records never reach the
    // plain log while a config is set.
    if (encryption_in_force(db)) {
        if (db.encrypted_wal) {
            VYK_TRY(encrypted_wal_append(*db.encrypted_wal, records));
            return sync_after_append(db, db.encrypted_wal);
        }
        // With neither log open the write succeeds unlogged here, and wal_append may still publish
        // it to a replication master.
        if (db.wal) return fail(err::Encryption{"refusing to write values in clear: encryption is in force and no encrypted log is open"});
        return {};
    }
    if (db.wal) {
        VYK_TRY(wal_append_records(*db.wal, records));
        return sync_after_append(db, db.wal);
    }
    // Without encryption in force, the encrypted log still takes the records when it is the only
    // log open.
    if (db.encrypted_wal) {
        VYK_TRY(encrypted_wal_append(*db.encrypted_wal, records));
        return sync_after_append(db, db.encrypted_wal);
    }
    return {};
}

// The table's store holds it for the write; a claim this makes on its
// files is the write's to keep once logged (a failure before takes it back).
Result<NativeWosBackend::PendingClaim> claim_storable(const Database& db, std::string_view table) {
    // The engine-only table is refused before the store is asked, so it never gets a claim.
    VYK_TRY(check_host_write(table));
    return wos_open_for_write(db.select_wos_for_table(table), table);
}

// A version is logged as the insert of its versioned key and tagged value.
// The record's ts is how far the counter has handed out timestamps, which
// replay restores; the commit timestamp, which a host may choose freely, is
// in the key.
WalRecord version_record(const Database& db, std::string_view table, std::string_view key,
                         std::optional<std::string_view> value, uint64_t commit_ts) {
    // A missing value becomes the deleted-version marker, so live and deleted versions share one
    // Insert record shape.
    std::string stored = value ? encode_live_version(*value) : std::string(kDeletedVersion);
    // For a host commit_ts of 1000 written while the counter stands at 12, the record carries ts
    // 12 and 1000 lives only in the encoded key, so replay raises the counter to 12, not 1000.
    return wal_record::Insert{std::string(table), encode_versioned_key(key, commit_ts), std::move(stored),
                              db.tx_manager->current_timestamp()};
}

std::string_view value_of(const CatalogRow& row) { return row.value; }
std::string_view value_of(const KvPair& row) { return row.value; }
// The three overloads let check_rows read the value of each row type the log_* functions accept.
std::string_view value_of(const SharedEntry& row) { return row.value.bytes; }

// Each row bound for a catalogue table, checked as its loader reads it.
template <class Row>
Status check_rows(std::string_view table, std::span<const Row> rows) {
    // A non-catalogue table takes any rows, so the loop is skipped for it.
    if (!is_catalogue_table(table)) return {};
    for (const Row& row : rows) {
        Status checked = check_catalogue_row(table, {row.key, value_of(row)});
        // The first bad row fails the whole write; rows after it are not checked and nothing is
        // logged.
        if (!checked) {
            return fail(err::InvalidOperation{"not a record of catalogue table '" + std::string(table) + "'",
                                              checked.error().display()});
        }
    }
    return {};
}

}  // namespace

Status wal_append(Database& db, std::span<const WalRecord> records) {
    // Checked here as well as in logs_writes, so a direct call in Off mode neither writes nor
    // publishes.
    if (db.wal_mode == WalMode::Off) return {};
    VYK_TRY(append_to_logs(db, records));
    // Publishing happens only after the log step succeeded, record by record in the order given.
    if (db.replication_master) {
        for (const WalRecord& record : records) publish_wal_record(*db.replication_master, record);
    }
    return {};
}

WriteOrder::Hold order_key(Database& db, std::string_view table, std::string_view key) {
    // Without a plain log the empty hold orders nothing, also when an encrypted log is open.
    if (!db.wal) return {};
    return db.wal->order.key(table, key);
}

WriteOrder::Hold order_rows(Database& db, std::string_view table, std::span<const KvPair> rows) {
    if (!db.wal) return {};
    return db.wal->order.keys(table, rows);
}

WriteOrder::Hold order_rows(Database& db, std::string_view table, std::span<const SharedEntry> rows) {
    if (!db.wal) return {};
    return db.wal->order.keys(table, rows);
}

WriteOrder::Hold order_all_writes(Database& db) {
    if (!db.wal) return {};
    return db.wal->order.all();
}

Status log_insert(Database& db, std::string_view table, std::string_view key, std::string_view value) {
    // Returning before keep(), as when the catalogue row check fails, takes the claim back.
    VYK_ASSIGN(auto claim, claim_storable(db, table));
    const CatalogRow row{key, value};
    VYK_TRY(check_rows(table, std::span(&row, 1)));
    // Plain writes log ts 0; only versioned records carry the counter's value.
    if (logs_writes(db))
        VYK_TRY(wal_append(db, wal_record::Insert{std::string(table), std::string(key), std::string(value), 0}));
    claim.keep();
    return {};
}

Status log_inserts(Database& db, std::string_view table, std::span<const SharedEntry> rows, size_t& logged) {
    // Reset first so that a failed claim or row check reports zero rows appended.
    logged = 0;
    VYK_ASSIGN(auto claim, claim_storable(db, table));
    VYK_TRY(check_rows(table, rows));
    // With no sink every row counts as logged, since there is nothing to append.
    if (!logs_writes(db)) {
        claim.keep();
        logged = rows.size();
        return {};
    }
    for (const SharedEntry& row : rows) {
        // One append per row, so a failure after k rows leaves those k in the log and reports
        // logged = k; the claim is kept from the first success on.
        VYK_TRY(wal_append(db, wal_record::Insert{std::string(table), std::string(row.key),
                                                  std::string(row.value.bytes), 0}));
        claim.keep();
        ++logged;
    }
    return {};
}

Status log_version(Database& db, std::string_view table, std::string_view key,
                   std::optional<std::string_view> value, uint64_t commit_ts) {
    VYK_ASSIGN(auto claim, claim_storable(db, table));
    // Refused after the claim, so the claim taken for a catalogue table is given back by this
    // return.
    if (is_catalogue_table(table)) {
        return fail(err::InvalidOperation{"catalogue table '" + std::string(table) + "' holds no versions", ""});
    }
    // The record is built at this point, so its ts is the counter as it stands at the append.
    if (logs_writes(db)) VYK_TRY(wal_append(db, version_record(db, table, key, value, commit_ts)));
    claim.keep();
    return {};
}

Status log_deletes(Database& db, std::string_view table, std::span<const std::string> keys,
                   std::span<const uint64_t> commit_ts) {
    VYK_ASSIGN(auto claim, claim_storable(db, table));
    // Without a sink nothing is built and commit_ts is never read.
    if (!logs_writes(db)) {
        claim.keep();
        return {};
    }
    // A catalogue table holds records alone: no deleted versions.
    const bool versioned = !is_catalogue_table(table);
    std::vector<WalRecord> records;
    // Up to two records per key: its Delete and, for a versioned table, its deleted version.
    records.reserve(2 * keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        records.push_back(wal_record::Delete{std::string(table), keys[i], 0});
        // commit_ts needs an entry for each key; keys {a, b} with commit_ts {7, 9} log Delete a,
        // version a@7, Delete b, version b@9, in that order.
        if (versioned) records.push_back(version_record(db, table, keys[i], std::nullopt, commit_ts[i]));
    }
    // The whole list goes in one append, so a failure logs none of these deletes.
    VYK_TRY(wal_append(db, records));
    claim.keep();
    return {};
}

Status log_batch(Database& db, std::string_view table, std::span<const KvPair> rows) {
    VYK_ASSIGN(auto claim, claim_storable(db, table));
    VYK_TRY(check_rows(table, rows));
    // All rows are copied into one Batch record; an empty span still logs a record.
    if (logs_writes(db))
        VYK_TRY(wal_append(db, wal_record::Batch{std::string(table), KvPairs(rows.begin(), rows.end()), 0}));
    claim.keep();
    return {};
}

Status check_host_write(std::string_view table) {
    // Only the engine's dropped-tables record is refused; every other table, catalogue or not,
    // passes this check.
    if (table != kDroppedTablesTable) return {};
    return fail(err::InvalidOperation{"catalogue table '" + std::string(table) + "' is written by the engine alone",
                                      ""});
}

Status check_catalogue_rows(std::string_view table, std::span<const KvPair> rows) {
    VYK_TRY(check_host_write(table));
    return check_rows(table, rows);
}

Status checkpoint_log(Database& db, std::span<const std::string> leaving) {
    // Skipped under encryption, since records then go to the encrypted log and the plain log
    // receives none to replace.
    if (!db.wal || db.wal_mode == WalMode::Off || encryption_in_force(db)) return {};
    // The counter's current value is the checkpoint's sequence, the same measure versioned records
    // use as their ts.
    const uint64_t sequence = db.tx_manager->current_timestamp();
    // Without a secondary store the checkpoint carries no notes.
    if (!db.secondary_wos) return wal_checkpoint(*db.wal, sequence);
    const SyncedLogs logs = wos_synced_logs(*db.secondary_wos, leaving);
    Status written = wal_checkpoint(*db.wal, sequence, encode_synced_logs(logs));
    // Called whether or not the checkpoint was written, with that outcome, before the status is
    // returned.
    wos_notes_recorded(*db.secondary_wos, logs, written.has_value());
    return written;
}

}  // namespace vyk
