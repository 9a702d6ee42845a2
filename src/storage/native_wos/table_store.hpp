// TableStore: the on-disk write-optimized store of one table, in three
// layers of which the upper hides the lower for a key it holds:
//   memtable  entries inserted since the last flush, in memory only;
//   logged    entries flushed to the table log (table_log.hpp), synced and
//             held in memory until a compaction moves them into the pages;
//   pages     the data file (data_file.hpp), read through a page cache.
// A deletion marker (a null value) in an upper layer hides the key below.
//
// A flush appends the memtable to the table log, syncs it and moves the
// entries into `logged`; once 5000 or more keys are logged, it compacts:
// pages and `logged` are merged into "<stem>.wos.tmp", which is synced,
// renamed over the data file, the directory synced, and only then is the
// table log emptied and synced. So at every moment the files on disk hold
// every flushed entry, and a crash anywhere reopens to all of them: before
// the rename the old data file and the full log; after it the new data file
// and a log whose records repeat what the pages hold.
//
// A log never shrinks below a length that the engine's last checkpoint may
// record as synced (SyncedLength), so that a log found shorter has lost
// synced records. While the owner says that such a record may exist
// (note_log_recorded), a compaction leaves the log as it is, its records
// repeating what the pages hold, and the log is emptied once the owner
// says that none does; records flushed meanwhile are appended behind the
// compacted ones, which then stay until the next compaction.
//
// Whose files these are. Several names can map to one table log (see
// backend.hpp); the files belong to one of them at a time, and open refuses
// any other with `Storage`. Files belong to the table their owner record
// names: "<log stem>.name" beside the log, holding the table's name, or, in
// a log written by an earlier build, the log's name records
// (table_log.hpp). Without one they belong to their default owner (the
// table whose name is the log's stem) once they hold anything (a record in
// the log, or pages in the default owner's data file), and to nobody while
// empty. So the files of a table named by its own stem stay exactly as the
// formats lay them out; only another name records itself, by writing and
// syncing its owner record when it claims the files (`claim`, at its first
// write; at the latest before the first record it flushes, and before a
// compaction empties a log whose only owner record is a name record).
// Opening and reading never write an owner record. The claims of default
// owners, which record nothing until their files hold something, are kept
// by the backend (backend.hpp).
//
// A table log grows by a record per flushed entry; it is compacted at 5000
// logged keys, or once it is larger than kCompactionLogBytes and than twice
// the data file, so that rewriting a few keys over and over does not grow
// it without bound.
//
// Faults:
//   - open tells a torn tail, what a crash leaves, from damage to records
//     written before (classify_log_damage, table_log.hpp, in one read of
//     the log from the damage on): a torn tail is cut off (truncating to the
//     end of the last intact record, then syncing), so that records
//     appended later are read at the next open, and the bytes cut are kept
//     in a file beside the log (util/tail_cut.hpp); damage fails the open
//     with `Storage` naming the file and the byte, and nothing is cut. So
//     does anything that looks like a torn tail within the part of the log
//     that the engine's last checkpoint recorded as synced (SyncedLength),
//     and a log shorter than that part, or missing.
//     A leftover "<stem>.wos.tmp" from an interrupted compaction is
//     removed;
//   - a flush whose append or sync fails leaves its entries in the memtable
//     and marks the log dirty; the next flush first cuts the log back to its
//     last synced length and syncs it, so bytes of the failed append never
//     count as written;
//   - a failed compaction leaves the old files and `logged` as they were; once
//     the rename is durable the log's records are all in the pages, and a
//     failure to empty the log marks it dirty too, so that the next append
//     empties it first;
//   - the page index and the page cache are replaced in one step.
//
// Keys and values are below 4 GiB (the formats store 32-bit lengths):
// insert refuses longer ones. The store is not thread-safe: its owner
// (backend.hpp) runs every call under the store's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "storage/kv_pair.hpp"
#include "storage/native_wos/data_file.hpp"
#include "storage/native_wos/page_cache.hpp"
#include "storage/native_wos/table_log.hpp"
#include "util/bytes.hpp"
#include "util/file.hpp"

namespace vyk {

// The files of one table store, the table it stores, and who else the
// files may belong to (see above).
struct TableFiles {
    std::string table;
    std::string data;                // "<stem>.wos"
    std::string log;                 // "<stem>.wal"
    std::string compaction;          // "<stem>.wos.tmp"
    std::string owner_record;        // "<log stem>.name"
    std::string default_owner;       // the table files without an owner record belong to
    std::string default_owner_data;  // that table's data file
};

// The refusal of `files.table` when its files belong to `owner`.
EngineError files_of_another_table(const TableFiles& files, std::string_view owner);

// Whether `error`, refusing a store's open (or a database's), refuses what
// the files hold: damage, or records that do not read. The other refusals
// are the system's (an OS error: permissions, a missing or exhausted
// resource; a thread that does not start) and a name's (files_of_another_
// table), which a host can act on without recovering any file.
bool is_damage_refusal(const EngineError& error);

// The table that the owner record at `path` names; none without one.
Result<std::optional<std::string>> read_owner_record(const std::string& path);

// Whether the files of `files.table` hold a record: a table log that is not
// empty, or a data file with pages (a compaction file is never the only
// copy of one, see above). Reads lengths only.
Result<bool> files_hold_records(const TableFiles& files);

// Called with each live entry in key order; answers false to stop. The
// views last only for the call.
using EntryVisitor = std::function<bool(std::string_view key, std::string_view value)>;

// How a merge reads pages: `batch_pages` with one read, each batch decoded
// in parallel when asked to.
struct PageReading {
    size_t batch_pages;
    bool parallel;
};

class TableStore {
public:
    static constexpr size_t kCompactionThreshold = 5000;
    static constexpr uint64_t kCompactionLogBytes = 4 << 20;
    static constexpr uint64_t kMaxLength = 0xFFFFFFFFu;

    // Opens the table's files, creating them (and their directory) when
    // missing, replays the table log into `logged` and reads the page index.
    // Fails with `Storage`, creating and changing nothing, when the files
    // belong to another table, the log is damaged in its middle, or it has
    // lost bytes that `synced` says were synced: damaged within them, or
    // shorter or missing, unless `synced` may be stale (table_log.hpp).
    static Result<std::unique_ptr<TableStore>> open(TableFiles files, TailDamage tail_damage = TailDamage::Cut,
                                                    std::optional<SyncedLength> synced = std::nullopt);

    // How much of the log is known to be on disk: all of it as last synced
    // once a sync of the log succeeded since the open, else what `synced`
    // said at the open; none for an empty log, and none for a log that
    // waits to be emptied after a compaction (see above), so that the
    // engine's next checkpoint stops recording it.
    std::optional<SyncedLength> synced_length() const;

    // Whether the engine's last checkpoint may record how far the log was
    // synced (see above); false for a store just opened. Once it may not, a
    // log that waits to be emptied is emptied; should that fail, the log is
    // emptied before the next append.
    Status note_log_recorded(bool recorded);

    const TableFiles& files() const { return files_; }

    // Whether the files were found to belong to this table (else to
    // nobody yet) when it opened.
    bool owns_files() const { return owns_files_; }

    // Makes the files this table's, for its first write: a table that is
    // not their default owner writes and syncs its owner record (once). The
    // caller has made sure that no other table claims them. On failure an
    // owner record it may have left goes again.
    Status claim();

    // Undoes the claim of a first write that failed before anything reached
    // the files: removes the owner record it wrote, durably.
    Status release_claim();

    // `Storage` when the key or the value is 4 GiB or longer.
    static Status check_lengths(std::string_view key, const SharedBytes& value);

    // Puts `value` (null: a deletion marker) under `key` into the memtable,
    // after check_lengths.
    Status insert(std::string_view key, SharedBytes value);

    // The live value under `key`; null when absent or deleted.
    Result<SharedBytes> get(std::string_view key);

    // Visits the live entries whose key is at least `from`, in key order,
    // reading pages only from the one that may hold `from` onward.
    Status visit_from(std::string_view from, const EntryVisitor& visit);

    // Every live entry, in key order.
    Result<KvPairs> scan();

    // At least the bytes of the live entries' keys and values plus
    // `per_entry` for each, from what the layers hold, without reading a
    // page: a page entry takes k + v + 9 bytes, so the pages hold at most
    // (pages' bytes) / 9 entries, whose keys and values take fewer bytes
    // than the pages.
    uint64_t scan_bound(uint64_t per_entry) const;

    // Makes the memtable durable in the table log, and compacts once enough
    // entries are logged, those put_durably logged included. Does nothing
    // when the memtable is empty, the log is clean and no compaction is due.
    Status flush();

    // Puts `value` (null: a deletion marker) under `key` and makes the
    // memtable durable in the table log, without compacting (the next flush
    // does, when due): the entry is on disk when this answers success. A
    // failure undoes the put: the key's memtable entry is what it was, and
    // the log is cut back at once to its synced length, so that bytes of the
    // failed append do not replay at the next open either (when that cut
    // fails too, the log stays dirty and the next flush cuts it). The
    // catalogue's records are written this way, so that a statement whose
    // record could not be made durable leaves no trace of it.
    Status put_durably(std::string_view key, SharedBytes value);

    // What each layer holds, for tests and benchmarks.
    size_t memtable_size() const { return memtable_.size(); }
    size_t logged_size() const { return logged_.size(); }
    size_t page_count() const { return layout_.index.size(); }
    const PageCache& page_cache() const { return cache_; }

private:
    using EntryMap = std::map<std::string, SharedBytes, ByteLess>;

    explicit TableStore(TableFiles files) : files_(std::move(files)) {}

    // Reads the log into `logged`; answers the table its name records name,
    // if any.
    Result<std::optional<std::string>> replay_log(TailDamage tail_damage, std::optional<SyncedLength> synced);
    // The table the files belong to, if any (see above), given the table
    // that the log's name records name.
    Result<std::optional<std::string>> files_owner(std::optional<std::string> named_in_log);
    // Readies the log for appending, or for emptying: claims the files (a
    // store used without its backend, or a log whose only owner record is
    // an earlier build's name record, may not have yet), then cuts the log
    // back to its synced length when dirty.
    Status ready_log();
    // Whether the log has grown well past the data file (see above), by
    // the records the pages do not hold yet.
    Result<bool> log_outgrows_data() const;
    // Whether the pages hold every record of the log, which a compaction
    // left in place (see above).
    bool log_awaits_emptying() const;
    Status empty_compacted_log();
    Status append_to_log(const EntryMap& entries);
    // Appends the memtable to the log, synced, and moves its entries into
    // `logged`.
    Status log_memtable();
    // Cuts the log back to its synced length and syncs it.
    Status restore_log();
    // The same for the torn tail found at open, keeping what it cuts
    // (util/tail_cut.hpp).
    Status cut_torn_tail();
    // Syncs the whole records found at open unless the recorded synced
    // length covers them (see open).
    Status settle_log();
    // Takes the log's synced length as known to be on disk.
    void note_synced();
    Status compact();
    Result<PageLayout> write_compaction(File& out) const;
    // Scans read some 64 KiB of pages at a time, a compaction 1 MiB.
    static constexpr PageReading kScanReading{16, false};
    static constexpr PageReading kCompactionReading{256, true};

    // The merge of the layers from `from` on: `memtable` (when given) over
    // `logged_` over the pages.
    Status merge_layers(std::string_view from, const EntryMap* memtable, PageReading reading,
                        const EntryVisitor& visit) const;
    void install_pages(File data, PageLayout layout);
    Result<SharedPage> cached_page(size_t page);

    TableFiles files_;
    File data_;
    File log_;
    EntryMap memtable_;
    EntryMap logged_;
    PageLayout layout_;
    PageCache cache_;
    uint64_t log_synced_size_ = 0;      // the log's length as last synced
    uint32_t log_synced_checksum_ = 0;  // the checksum of the record ending there
    uint64_t log_size_at_open_ = 0;
    bool log_dirty_ = false;            // the file may differ from its synced length
    std::optional<SyncedLength> durable_;  // see synced_length()
    bool log_recorded_ = false;            // see note_log_recorded()
    uint64_t compacted_log_size_ = 0;      // the log's first bytes, which the pages hold
    bool owns_files_ = false;
    bool owner_recorded_ = false;   // the owner record holds the table's name
};

}  // namespace vyk
