#include "storage/native_wos/table_store.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "storage/native_wos/table_log.hpp"
#include "util/atomic_file.hpp"
#include "util/little_endian.hpp"
#include "util/tail_cut.hpp"
#include "util/thread_pool.hpp"

namespace vyk {

namespace {

// What files_of_another_table says between the two names.
constexpr std::string_view kFilesOfAnotherTable = "' cannot use the files of table '";

constexpr size_t kParallelDecodePages = 4;
// Log records are encoded in parallel from this many entries on, in chunks.
constexpr size_t kParallelEncodeEntries = 500;
constexpr size_t kEncodeChunk = 256;
// A compaction writes the new data file in pieces of about this size.
constexpr size_t kCompactionWriteBuffer = 1 << 20;

// Runs body(0) .. body(n - 1), on the process-wide pool when asked to. The
// callers hold the store's mutex, and pool tasks of other callers may wait
// for it: the bodies only encode or decode bytes and wait for nothing, and
// this thread runs the indices that no worker takes.
Status for_each_index(size_t n, bool in_parallel, const std::function<void(size_t)>& body) {
    if (!in_parallel) {
        for (size_t i = 0; i < n; ++i) body(i);
        return {};
    }
    VYK_ASSIGN(const std::shared_ptr<ThreadPool> pool, default_pool());
    pool->parallel_for(n, body);
    return {};
}

// The file at `path` opened with `flags`; none when it does not exist.
Result<std::optional<File>> open_existing(const std::string& path, int flags) {
    Result<File> existing = File::open(path, flags);
    if (existing) return std::optional<File>(*std::move(existing));
    const auto* io = existing.error().as<err::Io>();
    if (io != nullptr && io->source.code == ENOENT) return std::nullopt;
    return fail(std::move(existing).error());
}

// The file at `path` opened with `flags`, created first (mode 0666 before
// the umask) when missing, which sets `created`.
Result<File> open_or_create(const std::string& path, int flags, bool& created) {
    VYK_ASSIGN(std::optional<File> existing, open_existing(path, flags));
    if (existing) return *std::move(existing);
    created = true;
    return File::open(path, flags | O_CREAT);
}

// Lets a damaged log open only when the damage is a torn tail
// (classify_log_damage) after the first `synced` bytes, which are known to
// be on disk; `error` is the reader's failure on the record at `at`, after
// which it stands at `end`.
Status check_log_damage(const File& log, const std::string& path, EngineError error, uint64_t at, uint64_t end,
                        uint64_t size, TailDamage tail_damage, uint64_t synced) {
    if (!is_log_damage(error)) return fail(std::move(error));
    VYK_ASSIGN(const LogDamage damage, classify_log_damage(log, size, at, end, error, tail_damage));
    const std::string where = "Table log " + path + " is damaged at byte " + std::to_string(at);
    switch (damage) {
        case LogDamage::TornTail:
            if (at < synced)
                return fail(err::Storage{where + ", within its first " + std::to_string(synced) +
                                         " bytes, which were synced"});
            return {};
        case LogDamage::DamagedMiddle: return fail(err::Storage{where + ", with intact records after it"});
        case LogDamage::FailsChecksum: return fail(err::Storage{where + ": a record fails its checksum"});
        case LogDamage::DamagedLength: return fail(err::Storage{where + ": a record's length is damaged"});
    }
    return {};
}

// The refusal of a log that lacks bytes `synced` says were synced: it holds
// `size` bytes, or is missing.
EngineError synced_bytes_lost(const std::string& path, std::optional<uint64_t> size, const SyncedLength& synced) {
    const std::string recorded = std::to_string(synced.length) + " bytes recorded as synced";
    if (!size) return err::Storage{"Table log " + path + " is missing, with " + recorded};
    if (*size < synced.length)
        return err::Storage{"Table log " + path + " holds " + std::to_string(*size) + " bytes, fewer than the " +
                            recorded};
    return err::Storage{"Table log " + path + " is damaged within its first " + recorded +
                        ": the record that ended them is not there"};
}

EngineError too_long(std::string_view what, size_t size) {
    return err::Storage{"TableStore: " + std::string(what) + " of " + std::to_string(size) +
                        " bytes is too long (the limit is 4 GiB - 1)"};
}

// Walks the pages of a data file entry by entry from a given page on,
// reading a batch of consecutive pages with one read.
class PageCursor {
public:
    PageCursor(const File& data, const PageLayout& layout, size_t first_page, PageReading reading)
        : data_(data), layout_(layout), next_page_(first_page), reading_(reading) {}

    // Loads the first batch and skips the entries below `from`.
    Status start(std::string_view from) {
        VYK_TRY(load_batch());
        while (!done() && ByteLess{}(head().key, from)) VYK_TRY(advance());
        return {};
    }

    bool done() const { return page_ == batch_.size(); }
    PageEntry head() const { return batch_[page_].entry(entry_); }

    Status advance() {
        if (++entry_ < batch_[page_].size()) return {};
        entry_ = 0;
        if (++page_ < batch_.size()) return {};
        return load_batch();
    }

private:
    Status load_batch() {
        batch_.clear();
        page_ = 0;
        entry_ = 0;
        const size_t count = std::min(reading_.batch_pages, layout_.index.size() - next_page_);
        if (count == 0) return {};
        const size_t first = next_page_;
        const uint64_t begin = layout_.page_begin(first);
        VYK_ASSIGN(const std::string bytes,
                   data_.read_at(begin, static_cast<size_t>(layout_.page_end(first + count - 1) - begin)));
        std::vector<std::optional<Result<WosPage>>> decoded(count);
        VYK_TRY(for_each_index(count, reading_.parallel && count >= kParallelDecodePages,
                               [&](size_t i) {
                                   const uint64_t at = layout_.page_begin(first + i) - begin;
                                   const uint64_t end = layout_.page_end(first + i) - begin;
                                   decoded[i] = decode_indexed_page(bytes.substr(at, end - at), layout_, first + i);
                               }));
        for (auto& page : decoded) {
            if (!*page) return fail(std::move(*page).error());
            batch_.push_back(**std::move(page));
        }
        next_page_ += count;
        return {};
    }

    const File& data_;
    const PageLayout& layout_;
    size_t next_page_;
    PageReading reading_;
    std::vector<WosPage> batch_;
    size_t page_ = 0;   // position in batch_
    size_t entry_ = 0;  // position in batch_[page_]
};

}  // namespace

EngineError files_of_another_table(const TableFiles& files, std::string_view owner) {
    return err::Storage{"Table '" + files.table + std::string(kFilesOfAnotherTable) + std::string(owner) + "' (" +
                        files.log + ")"};
}

bool is_damage_refusal(const EngineError& error) {
    // Of the system's errors, only a file shorter than its records say or
    // a record failing its checksum tell of what a file holds.
    if (error.is<err::Io>()) return is_log_damage(error);
    const auto* storage = error.as<err::Storage>();
    return storage == nullptr || storage->text.find(kFilesOfAnotherTable) == std::string::npos;
}

Result<std::optional<std::string>> read_owner_record(const std::string& path) {
    VYK_ASSIGN(const std::optional<File> record, open_existing(path, O_RDONLY));
    if (!record) return std::nullopt;
    VYK_ASSIGN(const uint64_t size, record->size());
    VYK_ASSIGN(std::string name, record->read_at(0, static_cast<size_t>(size)));
    return name;
}

Result<bool> files_hold_records(const TableFiles& files) {
    VYK_ASSIGN(const std::optional<File> log, open_existing(files.log, O_RDONLY));
    if (log) {
        VYK_ASSIGN(const uint64_t size, log->size());
        if (size > 0) return true;
    }
    VYK_ASSIGN(const std::optional<File> data, open_existing(files.data, O_RDONLY));
    if (!data) return false;
    VYK_ASSIGN(const uint64_t size, data->size());
    // Larger than a footer without pages: it holds pages.
    return size > kFooterSize;
}

Result<std::unique_ptr<TableStore>> TableStore::open(TableFiles files, TailDamage tail_damage,
                                                     std::optional<SyncedLength> synced) {
    const std::string directory = parent_directory(files.data);
    VYK_TRY(create_directories(directory));
    std::unique_ptr<TableStore> store(new TableStore(std::move(files)));
    const TableFiles& paths = store->files_;
    // Whose files these are is settled before anything is created or changed.
    VYK_ASSIGN(std::optional<File> log, open_existing(paths.log, O_RDWR | O_APPEND));
    std::optional<std::string> named_in_log;
    if (log) {
        store->log_ = *std::move(log);
        VYK_ASSIGN(named_in_log, store->replay_log(tail_damage, synced));
    } else if (synced && !synced->may_be_stale) {
        return fail(synced_bytes_lost(paths.log, std::nullopt, *synced));
    }
    VYK_ASSIGN(const std::optional<std::string> owner, store->files_owner(std::move(named_in_log)));
    if (owner && *owner != paths.table) return fail(files_of_another_table(paths, *owner));
    store->owns_files_ = owner.has_value();

    bool created = false;
    if (!store->log_.is_open()) {
        VYK_ASSIGN(store->log_, open_or_create(paths.log, O_RDWR | O_APPEND, created));
    }
    VYK_ASSIGN(store->data_, open_or_create(paths.data, O_RDWR, created));
    // An empty log may be one that an earlier open created and failed (or
    // was killed before) to sync the names of: they must last before a
    // record goes into them.
    VYK_ASSIGN(const uint64_t log_size, store->log_.size());
    if (created || log_size == 0) VYK_TRY(sync_directory(directory));
    // What an interrupted compaction left: the old data file and the full
    // log are still in place, so it is garbage, and a file that stays is
    // truncated by the next compaction.
    (void)remove_file(paths.compaction);
    VYK_ASSIGN(store->layout_, read_page_layout(store->data_));
    // A torn tail is cut now, so that later appends are read back; what is
    // cut is kept beside the log.
    if (store->log_dirty_) VYK_TRY(store->cut_torn_tail());
    // Records that an earlier process appended may still sit unsynced in the
    // page cache, if it was killed before its sync. This open shows them, so
    // they must last before anything is built on them: a power loss must not
    // take back what a session after the kill saw and acted on.
    VYK_TRY(store->settle_log());
    return store;
}

Result<std::optional<std::string>> TableStore::files_owner(std::optional<std::string> named_in_log) {
    VYK_ASSIGN(const std::optional<std::string> recorded, read_owner_record(files_.owner_record));
    owner_recorded_ = recorded == files_.table;
    if (recorded && named_in_log && *recorded != *named_in_log)
        return fail(err::Storage{"The files of " + files_.log + " name two tables, '" + *recorded + "' and '" +
                                 *named_in_log + "'"});
    if (recorded) return recorded;
    if (named_in_log) return named_in_log;
    if (!logged_.empty()) return files_.default_owner;
    VYK_ASSIGN(const std::optional<File> data, open_existing(files_.default_owner_data, O_RDONLY));
    if (data) {
        VYK_ASSIGN(const uint64_t size, data->size());
        // Larger than a footer without pages: it holds pages.
        if (size > kFooterSize) return files_.default_owner;
    }
    return std::nullopt;
}

Result<std::optional<std::string>> TableStore::replay_log(TailDamage tail_damage,
                                                         std::optional<SyncedLength> synced) {
    VYK_ASSIGN(const uint64_t size, log_.size());
    if (synced) {
        VYK_ASSIGN(const bool holds, synced_length_holds(log_, size, *synced));
        if (holds) {
            // The log's own length, as exact as any recorded from here on.
            synced->may_be_stale = false;
        } else if (synced->may_be_stale) {
            synced.reset();
        } else {
            return fail(synced_bytes_lost(files_.log, size, *synced));
        }
    }
    TableLogReader reader(log_, size);
    std::optional<std::string> owner;
    for (;;) {
        const uint64_t start = reader.position();
        auto record = reader.next();
        if (!record) {
            VYK_TRY(check_log_damage(log_, files_.log, std::move(record).error(), start, reader.position(), size,
                                     tail_damage, synced ? synced->length : 0));
            break;
        }
        if (!*record) break;
        LogRecord& read = **record;
        if (!read.names_table) {
            logged_.insert_or_assign(std::move(read.key), std::move(read.value));
            continue;
        }
        if (owner && *owner != read.key)
            return fail(err::Storage{"Table log " + files_.log + " names two tables, '" + *owner + "' and '" +
                                     read.key + "'"});
        owner = std::move(read.key);
    }
    log_synced_size_ = reader.good_end();
    log_synced_checksum_ = reader.good_checksum();
    log_size_at_open_ = size;
    log_dirty_ = log_synced_size_ != size;
    durable_ = synced;
    return owner;
}

Status TableStore::check_lengths(std::string_view key, const SharedBytes& value) {
    if (key.size() > kMaxLength) return fail(too_long("key", key.size()));
    if (value && value->size() > kMaxLength) return fail(too_long("value", value->size()));
    return {};
}

Status TableStore::insert(std::string_view key, SharedBytes value) {
    VYK_TRY(check_lengths(key, value));
    memtable_.insert_or_assign(std::string(key), std::move(value));
    return {};
}

Result<SharedPage> TableStore::cached_page(size_t page) {
    if (SharedPage cached = cache_.get(page)) return cached;
    VYK_ASSIGN(WosPage decoded, read_page(data_, layout_, page));
    auto shared = std::make_shared<const WosPage>(std::move(decoded));
    cache_.put(page, shared);
    return shared;
}

Result<SharedBytes> TableStore::get(std::string_view key) {
    if (auto it = memtable_.find(key); it != memtable_.end()) return it->second;
    if (auto it = logged_.find(key); it != logged_.end()) return it->second;
    const std::optional<size_t> page = layout_.page_for(key);
    if (!page) return nullptr;
    VYK_ASSIGN(const SharedPage decoded, cached_page(*page));
    const std::optional<PageEntry> found = decoded->find(key);
    if (!found || found->tombstone) return nullptr;
    return make_shared_bytes(found->value);
}

Status TableStore::merge_layers(std::string_view from, const EntryMap* memtable, PageReading reading,
                                const EntryVisitor& visit) const {
    const EntryMap empty;
    if (memtable == nullptr) memtable = &empty;
    auto upper = memtable->lower_bound(from);
    auto logged = logged_.lower_bound(from);
    PageCursor pages(data_, layout_, layout_.page_for(from).value_or(0), reading);
    VYK_TRY(pages.start(from));
    for (;;) {
        std::optional<std::string_view> key;
        const auto consider = [&](std::string_view candidate) {
            if (!key || ByteLess{}(candidate, *key)) key = candidate;
        };
        if (upper != memtable->end()) consider(upper->first);
        if (logged != logged_.end()) consider(logged->first);
        if (!pages.done()) consider(pages.head().key);
        if (!key) return {};

        const bool in_upper = upper != memtable->end() && upper->first == *key;
        const bool in_logged = logged != logged_.end() && logged->first == *key;
        const bool in_pages = !pages.done() && pages.head().key == *key;
        std::optional<std::string_view> value;
        if (in_upper || in_logged) {
            const SharedBytes& stored = in_upper ? upper->second : logged->second;
            if (stored) value = *stored;
        } else if (!pages.head().tombstone) {
            value = pages.head().value;
        }
        if (value && !visit(*key, *value)) return {};
        if (in_upper) ++upper;
        if (in_logged) ++logged;
        if (in_pages) VYK_TRY(pages.advance());
    }
}

Status TableStore::visit_from(std::string_view from, const EntryVisitor& visit) {
    return merge_layers(from, &memtable_, kScanReading, visit);
}

Result<KvPairs> TableStore::scan() {
    KvPairs out;
    VYK_TRY(visit_from({}, [&](std::string_view key, std::string_view value) {
        out.push_back({std::string(key), std::string(value)});
        return true;
    }));
    return out;
}

uint64_t TableStore::scan_bound(uint64_t per_entry) const {
    uint64_t bound = layout_.index_offset + layout_.index_offset / kPageEntryOverhead * per_entry;
    for (const EntryMap* layer : {&memtable_, &logged_}) {
        for (const auto& [key, value] : *layer) bound += per_entry + key.size() + (value ? value->size() : 0);
    }
    return bound;
}

Status TableStore::flush() {
    if (!memtable_.empty()) {
        VYK_TRY(log_memtable());
    } else if (log_dirty_) {
        // Bytes of a failed put_durably that it could not cut back.
        VYK_TRY(restore_log());
    }
    // Also when the memtable was empty: put_durably logs without compacting.
    if (logged_.size() >= kCompactionThreshold) return compact();
    VYK_ASSIGN(const bool outgrown, log_outgrows_data());
    if (outgrown) return compact();
    return {};
}

Status TableStore::log_memtable() {
    VYK_TRY(ready_log());
    VYK_TRY(append_to_log(memtable_));
    while (!memtable_.empty()) {
        auto moved = logged_.insert(memtable_.extract(memtable_.begin()));
        if (!moved.inserted) moved.position->second = std::move(moved.node.mapped());
    }
    return {};
}

Status TableStore::put_durably(std::string_view key, SharedBytes value) {
    VYK_TRY(check_lengths(key, value));
    std::optional<SharedBytes> earlier;
    if (auto it = memtable_.find(key); it != memtable_.end()) earlier = it->second;
    memtable_.insert_or_assign(std::string(key), std::move(value));
    Status logged = log_memtable();
    if (logged) return {};
    if (earlier) {
        memtable_.find(key)->second = std::move(*earlier);
    } else {
        memtable_.erase(memtable_.find(key));
    }
    // Dropped on failure: the log stays dirty, and the next flush cuts it
    // back before it appends.
    if (log_dirty_) (void)restore_log();
    return logged;
}

Result<bool> TableStore::log_outgrows_data() const {
    const uint64_t uncompacted = log_synced_size_ - compacted_log_size_;
    if (uncompacted <= kCompactionLogBytes) return false;
    VYK_ASSIGN(const uint64_t data_size, data_.size());
    return uncompacted > 2 * data_size;
}

bool TableStore::log_awaits_emptying() const {
    return compacted_log_size_ > 0 && compacted_log_size_ == log_synced_size_;
}

std::optional<SyncedLength> TableStore::synced_length() const {
    if (log_awaits_emptying()) return std::nullopt;
    return durable_;
}

Status TableStore::note_log_recorded(bool recorded) {
    log_recorded_ = recorded;
    if (recorded) return {};
    return empty_compacted_log();
}

Status TableStore::empty_compacted_log() {
    if (!log_awaits_emptying()) return {};
    compacted_log_size_ = 0;
    log_synced_size_ = 0;
    log_dirty_ = true;
    durable_.reset();
    // A name record goes with the log's records, once the owner record
    // stands in for it.
    return ready_log();
}

Status TableStore::append_to_log(const EntryMap& entries) {
    std::vector<const EntryMap::value_type*> items;
    std::vector<size_t> offsets;
    items.reserve(entries.size());
    offsets.reserve(entries.size() + 1);
    offsets.push_back(0);
    for (const auto& entry : entries) {
        items.push_back(&entry);
        offsets.push_back(offsets.back() + log_record_size(entry.first.size(), entry.second ? entry.second->size() : 0));
    }
    std::string records(offsets.back(), '\0');
    const size_t chunks = (items.size() + kEncodeChunk - 1) / kEncodeChunk;
    VYK_TRY(for_each_index(chunks, items.size() >= kParallelEncodeEntries, [&](size_t chunk) {
        const size_t end = std::min(items.size(), (chunk + 1) * kEncodeChunk);
        for (size_t i = chunk * kEncodeChunk; i < end; ++i) {
            const auto& [key, value] = *items[i];
            write_log_record(records.data() + offsets[i], key,
                             value ? std::optional<std::string_view>(*value) : std::nullopt);
        }
    }));

    Status written = log_.write_all(records);
    if (written) written = log_.sync();
    if (!written) {
        log_dirty_ = true;
        return written;
    }
    log_synced_size_ += records.size();
    // The checksum closes the last record.
    if (!records.empty()) log_synced_checksum_ = load_le<uint32_t>(records.data() + records.size() - 4);
    note_synced();
    return {};
}

Status TableStore::restore_log() {
    VYK_TRY(log_.truncate(log_synced_size_));
    VYK_TRY(log_.sync());
    log_dirty_ = false;
    note_synced();
    return {};
}

Status TableStore::cut_torn_tail() {
    VYK_TRY(cut_log_keeping_tail(log_, files_.log, log_synced_size_, log_size_at_open_));
    log_dirty_ = false;
    note_synced();
    return {};
}

Status TableStore::settle_log() {
    if (log_synced_size_ == 0 || (durable_ && durable_->length == log_synced_size_)) return {};
    VYK_TRY(log_.sync());
    note_synced();
    return {};
}

void TableStore::note_synced() {
    durable_.reset();
    if (log_synced_size_ > 0) durable_ = SyncedLength{log_synced_size_, log_synced_checksum_};
}

Status TableStore::ready_log() {
    VYK_TRY(claim());
    if (log_dirty_) VYK_TRY(restore_log());
    return {};
}

Status TableStore::claim() {
    if (owner_recorded_ || files_.table == files_.default_owner) {
        owns_files_ = true;
        return {};
    }
    // Written aside and put in place with the directory synced, so that no
    // crash leaves a partial name and success means the name lasts.
    Status recorded = write_file_atomically(files_.owner_record, files_.table);
    if (!recorded) {
        // Nobody else's record stands there (the caller checked): one the
        // rename may have put in place would claim files that hold nothing.
        (void)remove_file(files_.owner_record);
        return recorded;
    }
    owner_recorded_ = true;
    owns_files_ = true;
    return {};
}

Status TableStore::release_claim() {
    owns_files_ = false;
    if (!owner_recorded_) return {};
    VYK_TRY(remove_file(files_.owner_record));
    // Gone from here on: a later claim writes it again.
    owner_recorded_ = false;
    return sync_directory(parent_directory(files_.owner_record));
}

Result<PageLayout> TableStore::write_compaction(File& out) const {
    std::string buffered;
    DataFileBuilder builder([&](std::string_view bytes) -> Status {
        buffered.append(bytes);
        if (buffered.size() < kCompactionWriteBuffer) return {};
        Status written = out.write_all(buffered);
        buffered.clear();
        return written;
    });
    Status added;
    VYK_TRY(merge_layers({}, nullptr, kCompactionReading, [&](std::string_view key, std::string_view value) {
        added = builder.add(key, value);
        return added.has_value();
    }));
    VYK_TRY(added);
    VYK_ASSIGN(PageLayout layout, builder.finish());
    VYK_TRY(out.write_all(buffered));
    VYK_TRY(out.sync());
    return layout;
}

Status TableStore::compact() {
    VYK_ASSIGN(File out, File::open(files_.compaction, O_RDWR | O_CREAT | O_TRUNC));
    Result<PageLayout> written = write_compaction(out);
    if (written) {
        if (Status renamed = rename_file(files_.compaction, files_.data); !renamed)
            written = fail(std::move(renamed).error());
    }
    if (!written) {
        (void)remove_file(files_.compaction);  // garbage the next open or compaction clears
        return fail(std::move(written).error());
    }
    // The renamed file is the data file from here on, whatever follows.
    install_pages(std::move(out), *std::move(written));
    VYK_TRY(sync_directory(parent_directory(files_.data)));
    // The rename is durable, so every logged entry is safe in the pages: the
    // log may go, unless a checkpoint may record its length.
    logged_.clear();
    compacted_log_size_ = log_synced_size_;
    if (log_recorded_) return {};
    return empty_compacted_log();
}

void TableStore::install_pages(File data, PageLayout layout) {
    data_ = std::move(data);
    layout_ = std::move(layout);
    cache_.clear();
}

}  // namespace vyk
