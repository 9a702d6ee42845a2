// The write-ahead-log side of the key-value write roads: `wal_append` and
// the records each road appends, the ordering of logged writes, and the
// checkpoint that follows a flush.
//
// A write road holds the order of its key (`order_key`) from its append to
// the end of its apply, appends its record before it changes anything in
// memory, and stops when the append fails. Each `log_*` below first asks the
// store that the table's entries are flushed to whether it can hold the
// table (`wos_open_for_write`), with or without a log: a table it refuses
// fails the write before anything is logged or changed, so a logged record
// always replays; a claim on the table's files that the write makes stands
// once the write is logged, and is taken back when the write fails before.
// The engine's own record of unfinished drops ("__meta__/dropped_tables")
// takes no write at all (`InvalidOperation`). Any other catalogue table
// (catalog/loaders.hpp) takes only rows that its loader reads, so that a
// flush never stores one that would fail every later open: any other row
// fails the write (`InvalidOperation`), as does a version, which the
// loaders cannot read either; a delete of a catalogue row leaves no deleted
// version (delete.hpp). A database with logging off, or with no log and no
// replication master, builds no record. Plain writes are
// logged with ts 0; a versioned write is logged as the insert of its
// versioned key and tagged value, with the timestamp counter's value as ts:
// how far the counter had handed out timestamps (every timestamp a delete or
// a commit took before the append is at most that), never the version's own
// commit timestamp, which the host may have chosen far ahead of the counter.
// Replay raises the counter to the highest ts it meets (wal/replay.hpp), so a
// reopened database hands out no timestamp twice, and a host's timestamp
// moves its counter after a reopen no more than before.
//
// `wal_append`, by the database's members:
//   - mode Off: nothing is written or published;
//   - an encryption config in force: values are never written in clear, so
//     the plain log is never written; the record goes to the encrypted log,
//     and a database with a plain log but no encrypted log refuses the write
//     (`Encryption`) rather than lose it silently;
//   - else the plain log when present, else the encrypted log when present;
//   - mode Fsync: the written log is synced, inline without a background
//     worker, else by a request to the worker that the append does not await;
//   - after a successful log step the record is published to the
//     replication master when one is attached (this never fails the append).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"
#include "wal/wal_record.hpp"
#include "wal/write_order.hpp"

namespace vyk {

class Database;

// Appends `records` in order with one write, so that a failure leaves none
// of them in the log.
Status wal_append(Database& db, std::span<const WalRecord> records);
inline Status wal_append(Database& db, const WalRecord& record) { return wal_append(db, {&record, 1}); }

// Holds the order of logged writes to `key` of `table` (of every key of
// `rows`; of all keys); holds nothing when the database keeps no plain log.
WriteOrder::Hold order_key(Database& db, std::string_view table, std::string_view key);
WriteOrder::Hold order_rows(Database& db, std::string_view table, std::span<const KvPair> rows);
WriteOrder::Hold order_rows(Database& db, std::string_view table, std::span<const SharedEntry> rows);
WriteOrder::Hold order_all_writes(Database& db);

Status log_insert(Database& db, std::string_view table, std::string_view key, std::string_view value);
// The records of log_insert for each row in order, the table asked once;
// `logged` answers how many were appended, also when one fails.
Status log_inserts(Database& db, std::string_view table, std::span<const SharedEntry> rows, size_t& logged);
// The Delete record of each key, each followed by the record of the key's
// deleted version at its commit timestamp (`commit_ts[i]` for `keys[i]`),
// all appended with one write: a failed append logs none of them, so a
// delete is logged whole or not at all.
Status log_deletes(Database& db, std::string_view table, std::span<const std::string> keys,
                   std::span<const uint64_t> commit_ts);
// A live version of `value` at `commit_ts`, or a deleted one when absent.
Status log_version(Database& db, std::string_view table, std::string_view key,
                   std::optional<std::string_view> value, uint64_t commit_ts);
// One record for all rows of a batch, in order; a batch without rows is
// logged too.
Status log_batch(Database& db, std::string_view table, std::span<const KvPair> rows);

// The catalogue checks of the log_* writes (see the file comment) on their
// own, for a caller that must know before it writes anything: the table
// takes the host's writes, and `rows` are records it loads.
Status check_host_write(std::string_view table);
Status check_catalogue_rows(std::string_view table, std::span<const KvPair> rows);

// After a flush that made every logged write durable in the table stores,
// replaces the plain log by one Checkpoint (wal/wal_file.hpp), whose notes
// record how far the table logs of the native store are known to be synced
// (storage/native_wos/synced_logs.hpp) for the next open, and tells the
// store what they record, so that it empties the logs they no longer do.
// The logs of `leaving`, tables about to be dropped, are left out, so that
// their files may go once this succeeds. The caller holds
// `order_all_writes` across the flush and this call.
Status checkpoint_log(Database& db, std::span<const std::string> leaving = {});

}  // namespace vyk
