// NativeWosBackend: the native write-optimized store, one directory holding
// a TableStore per table, each in its own files, opened the first time the
// table is touched (even by a read, which therefore creates the files).
//
// File names: a table's stem is its name with each of | < > " / ? \ * :
// replaced by "_"; its data file is "<stem>.wos", its table log
// "<stem>.wal" (".wos.wal" for the empty name, whose data file ".wos" has no
// extension to replace), a compaction writes "<stem>.wos.tmp", and the
// owner record, when one is needed, is the log's path with ".name" for
// ".wal". Names that differ only in those characters, and the names "" and
// ".wos", share a table log, whose files belong to one of them at a time
// (table_store.hpp): by default the name equal to the log's stem, and
// otherwise the name its owner record names. Reserved tables (the
// catalogue's, given at open) own their files by name alone: they never
// record an owner, and every other name sharing their log is refused.
//
// A name claims the files by its first write (insert, batch, delete, or
// open_table for a write), never by a read: a name other than the default
// owner records the claim in the owner record at once (TableStore::claim);
// the default owner's claim lives here until its files hold something.
// One store at a time is open on a table log: a name whose log another
// name has claimed is refused, in this process and after a reopen; a store
// that only read files nobody has claimed holds nothing and is closed to
// make way for another name's. Also refused: a name holding a NUL byte, and
// one too long for "<stem>.wos.tmp" to fit in a file name.
//
// A claim outlives a write that never happened only until the next open.
// A write that is yet to be logged opens its table with open_for_write: a
// claim it makes is pending (refusing the files to other names as any
// claim does) until the write keeps it, once logged, or takes it back,
// having failed first; the owner record then goes again. Any other write
// that asks for the table while the claim is pending settles it, so that a
// claim is never taken back from under a write; should that write fail
// too, the settled claim stands with no write behind it for the rest of
// the session. What such a write, a crash or a power loss leaves is
// released at open (release_unused_claims): an owner record whose files
// hold no record.
//
// Names given to keep_files_for own their files by name, as reserved
// tables do, until they are dropped: the storage tables of the SQL tables a
// database holds, whose files, while empty, may record no owner (a name
// equal to its stem) or an owner record that the open would release. An
// earlier build let another name take such files while empty: its owner
// record, where its files hold records, keeps them that name's (and the
// kept name refused), and where they hold none is released at open like
// any unused claim.
//
// Bytes that a store's open cut off its log are kept in "<log>.cut-<n>"
// (util/tail_cut.hpp): no table's file names end that way, nothing here
// reads them, and a drop leaves them for whoever recovers them. The open of
// the backend removes the partial copies of a cut that did not finish. A
// store's open that refuses damage says so in one line on standard error,
// naming the table and its data file, as a cut does
// (start_reporting_refusals).
//
// Stores are keyed by the table name itself. Each sits behind its own
// mutex, which every operation on it holds throughout; operations on
// different tables run in parallel. Dropping the backend closes every
// store's files without flushing or syncing them.
//
// `drop_table` removes a table's store and files, once no checkpoint of
// the engine that may be its last records the table's log (the engine
// writes one that leaves the log out first). It flushes the store first,
// so its owner, having put a deletion marker over every key, has the files
// hide every row before any of them goes; it then removes the compaction
// file, the data file, the table log and last the owner record, and syncs
// the directory. A crash at any point leaves files that open to no row:
// the log alone holds markers and no live value the pages do not hide. An
// operation that waited for the store while it was dropped, and any later
// one, opens a new, empty store in new files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"
#include "storage/native_wos/synced_logs.hpp"
#include "storage/native_wos/table_store.hpp"
#include "util/bytes.hpp"
#include "util/mutex.hpp"
#include "util/sharded_map.hpp"

namespace vyk {

std::string table_file_stem(std::string_view table);
// The files of `table` in `dir`, with `reserved` the tables that own their
// files by name alone.
TableFiles table_files(const std::string& dir, std::string_view table, std::span<const std::string> reserved = {});

// What a store is opened for: a write claims the table's files.
enum class TableUse { Read, Write };

class NativeWosBackend {
public:
    // Makes `dir` and its missing parents, and removes the partial copies
    // that cuts killed before they finished left there (util/tail_cut.hpp);
    // for an open that holds the directory. `reserved`: see above. `synced`:
    // how far the table logs were known to be synced when the engine last
    // recorded it, which each store's open is given (TableStore::open).
    static Result<std::shared_ptr<NativeWosBackend>> open(std::string dir, std::vector<std::string> reserved = {},
                                                          SyncedLogs synced = {});

    NativeWosBackend(const NativeWosBackend&) = delete;
    NativeWosBackend& operator=(const NativeWosBackend&) = delete;

    const std::string& dir() const { return dir_; }

private:
    struct GuardedStore;

public:
    // A claim that open_for_write made for a write yet to be logged: kept by
    // `keep`, taken back when dropped unkept (see above). Empty when the
    // call made no claim.
    class PendingClaim {
    public:
        PendingClaim() = default;
        PendingClaim(PendingClaim&& other) noexcept
            : backend_(std::exchange(other.backend_, nullptr)), store_(std::move(other.store_)) {}
        PendingClaim& operator=(PendingClaim&& other) noexcept;
        ~PendingClaim();

        // The write is logged: the claim stands.
        void keep();

    private:
        friend class NativeWosBackend;
        PendingClaim(NativeWosBackend* backend, std::shared_ptr<GuardedStore> store)
            : backend_(backend), store_(std::move(store)) {}

        NativeWosBackend* backend_ = nullptr;
        std::shared_ptr<GuardedStore> store_;
    };

    // Opens the table's store when it is not open yet, and claims its files
    // for a write: succeeds when the store holds the table, and refuses a
    // name it cannot hold (see above) as every other operation on it would.
    // `tail_damage` tells the store's open what to do with a damaged log
    // tail; a store already open has passed that point.
    Status open_table(std::string_view table, TableUse use, TailDamage tail_damage = TailDamage::Cut);

    // open_table for a write that is yet to be logged; answers the claim
    // this call made, pending (see above).
    Result<PendingClaim> open_for_write(std::string_view table);

    // Makes each of `tables` own its files by name (see above).
    void keep_files_for(std::span<const std::string> tables);

    // At open: removes every owner record whose table's files hold no
    // record (an empty table log, and a data file without pages) and whose
    // table is neither open nor kept by name (a record naming another table
    // than the one kept on its log goes), then syncs the directory. A
    // record that cannot be read or removed stays; the first such failure
    // is answered.
    Status release_unused_claims();

    // Runs fn(TableStore&) under the store's mutex, opening the store first
    // when needed, for `use`; answers what fn answers (a Result).
    template <class Fn>
    auto with_table(std::string_view table, TableUse use, Fn&& fn) -> decltype(fn(std::declval<TableStore&>())) {
        while (true) {
            auto guarded = store_for(table, use);
            if (!guarded) return fail(std::move(guarded).error());
            MutexLock lock((*guarded)->mutex);
            // A store dropped or closed while this call waited holds
            // nothing: the next round finds or opens the table's new one.
            if ((*guarded)->store) return fn(*(*guarded)->store);
        }
    }

    // Removes the table's store and its files (see above); the table's
    // files are opened first when no store is open, so that files of
    // another table are refused rather than removed. Refuses (`Storage`,
    // removing nothing) a table whose log the engine's last checkpoint may
    // record: the next open would take the log's absence for lost records.
    Status drop_table(std::string_view table);

    // Flushes every open store in turn, each under its mutex; stops at the
    // first error, leaving the stores not reached yet unflushed.
    Status flush_all();

    // Whether the table's store is open or its table log exists; asks
    // without opening or creating anything.
    bool has_table_files(std::string_view table) const;

    // Every table whose files the directory holds, and every table opened
    // so far (a read opens a table, making empty files for it), each once,
    // in no particular order. An open table goes by the name it was opened
    // under; files no store has open, by the name their owner record names,
    // else a name record of their log, else the name kept on them
    // (keep_files_for), else their default owner. Reads owner records and
    // the first record of logs without one; opens no store, and creates and
    // claims nothing.
    Result<std::vector<std::string>> table_names();

    // From here on, a store's open that refuses damage (is_damage_refusal)
    // says so on standard error, once per table and refusal in the life of
    // the backend, so that a host calling on a damaged table over and over
    // sees the line once. Until then the database's open is under way, and
    // reports its own refusal.
    void start_reporting_refusals() { reporting_refusals_ = true; }

    // How far each table log is known to be synced: what each open store
    // knows (TableStore::synced_length), and what was given at the open for
    // the logs of stores not opened since, unless it may be stale; nothing
    // for the logs of `leaving`, tables about to be dropped. The engine
    // records it at each checkpoint.
    SyncedLogs synced_logs(std::span<const std::string> leaving = {});

    // Tells that the engine wrote `notes` (from synced_logs) into a
    // checkpoint: `durable`, or perhaps (a checkpoint that failed may still
    // have reached the disk). The logs that no checkpoint which may be the
    // last one records may shrink from here on: each store is told
    // (TableStore::note_log_recorded), and drop_table may remove them.
    void notes_recorded(const SyncedLogs& notes, bool durable);

private:
    struct GuardedStore {
        explicit GuardedStore(std::unique_ptr<TableStore> opened) : store(std::move(opened)) {}

        Mutex mutex;
        std::unique_ptr<TableStore> store VYK_GUARDED_BY(mutex);  // null once dropped or closed
        // The table owns its files: they said so at open, or it wrote (or
        // is about to: a pending claim). Set under open_mutex_.
        std::atomic<bool> claimed = false;
        // Claimed, and no longer pending: nothing takes the claim back. Set
        // under open_mutex_; read without it on the way to a write, which
        // takes open_mutex_ while the claim is pending.
        std::atomic<bool> settled = false;
    };

    NativeWosBackend(std::string dir, std::vector<std::string> reserved, SyncedLogs synced);

    bool is_reserved(std::string_view table) const;
    // Every store in `tables_`, taken out of the map's locks.
    std::vector<std::shared_ptr<GuardedStore>> open_stores() const;
    // The table's store, opened when needed, for `use`. A claim made for a
    // write is settled at once, unless `pending` is given: it then leaves
    // the claim pending and answers it there.
    Result<std::shared_ptr<GuardedStore>> store_for(std::string_view table, TableUse use,
                                                   TailDamage tail_damage = TailDamage::Cut,
                                                   std::shared_ptr<GuardedStore>* pending = nullptr);
    // Takes back the pending claim on `guarded`'s files, unless a write
    // settled it meanwhile or the store is gone.
    void take_back(const std::shared_ptr<GuardedStore>& guarded);
    // The table that owns the files of `log` by keep_files_for, if any.
    const std::string* kept_owner(const std::string& log) const VYK_REQUIRES(open_mutex_);
    // Closes the store `table` has open, which holds nothing; under
    // open_mutex_.
    void close_unclaimed(const std::string& table, const std::string& log) VYK_REQUIRES(open_mutex_);
    // The table the files of `log` belong to while no store has them open
    // (see table_names); none when the file is no table's log.
    Result<std::optional<std::string>> owner_of_log(const std::string& log) const VYK_REQUIRES(open_mutex_);
    // Writes the line of a store's refused open, when it is to be reported
    // (see start_reporting_refusals).
    void report_refusal(std::string_view table, const std::string& data, const EngineError& error)
        VYK_REQUIRES(open_mutex_);

    std::string dir_;
    std::vector<std::string> reserved_;
    ShardedMap<std::shared_ptr<GuardedStore>> tables_;
    // Serialises openings and claims, so that one store at a time is open
    // on a table log, and guards `log_users_`.
    Mutex open_mutex_;
    // log path -> table whose store is open on it
    std::unordered_map<std::string, std::string> log_users_ VYK_GUARDED_BY(open_mutex_);
    // log path -> table that owns it by keep_files_for
    std::unordered_map<std::string, std::string> kept_logs_ VYK_GUARDED_BY(open_mutex_);
    // What was given at the open for the logs of stores not opened since.
    SyncedLogs recorded_ VYK_GUARDED_BY(open_mutex_);
    // The file names of the logs that the engine's last checkpoint may
    // record: those given at the open, then those of the notes of every
    // checkpoint written since the last one known durable.
    std::unordered_set<std::string> recorded_logs_ VYK_GUARDED_BY(open_mutex_);
    std::atomic<bool> reporting_refusals_ = false;
    // The lines of the refusals reported so far.
    std::unordered_set<std::string> reported_ VYK_GUARDED_BY(open_mutex_);
};

// The operations of the store, each on one table.
Status native_wos_insert(NativeWosBackend& backend, std::string_view table, std::string_view key,
                         SharedBytes value);
// Refuses the whole list, changing nothing, when one key or value is too
// long.
Status native_wos_insert_all(NativeWosBackend& backend, std::string_view table,
                             std::span<const SharedEntry> entries);
Result<SharedBytes> native_wos_get(NativeWosBackend& backend, std::string_view table, std::string_view key);
Status native_wos_drop_table(NativeWosBackend& backend, std::string_view table);
// Puts a deletion marker under `key`; answers whether a live value was there.
Result<bool> native_wos_delete(NativeWosBackend& backend, std::string_view table, std::string_view key);
// native_wos_delete only while `holds`, asked under the table's lock with
// the stored bytes of the live value, answers true; answers whether it put
// the marker.
Result<bool> native_wos_delete_if(NativeWosBackend& backend, std::string_view table, std::string_view key,
                                  const std::function<Result<bool>(std::string_view stored)>& holds);
Result<uint64_t> native_wos_count(NativeWosBackend& backend, std::string_view table);
// TableStore::scan_bound of the table's store.
Result<uint64_t> native_wos_scan_bound(NativeWosBackend& backend, std::string_view table, uint64_t per_entry);
Result<KvPairs> native_wos_scan_table(NativeWosBackend& backend, std::string_view table);
Status native_wos_visit_from(NativeWosBackend& backend, std::string_view table, std::string_view from,
                             const EntryVisitor& visit);
Status native_wos_flush(NativeWosBackend& backend);

}  // namespace vyk
