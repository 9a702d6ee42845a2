#include "storage/native_wos/backend.hpp"

#include <fcntl.h>

#include <climits>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "util/file.hpp"
#include "util/stderr_line.hpp"
#include "util/tail_cut.hpp"

namespace vyk {

namespace {

constexpr std::string_view kReplacedInStems = "|<>\"/?\\*:";
// The longest of a table's file names is "<stem>.wos.tmp"; a copy of bytes
// cut off its log shortens the name to fit (util/tail_cut.hpp).
constexpr size_t kMaxStemBytes = NAME_MAX - std::string_view(".wos.tmp").size();

// The name of a store's file within its directory.
std::string log_file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The table that a name record at the start of `log` names (written by an
// earlier build, table_log.hpp); none without one. A log whose first record
// does not read names none here: its store's open decides what it holds.
Result<std::optional<std::string>> name_record_of(const std::string& log) {
    VYK_ASSIGN(const File file, File::open(log, O_RDONLY));
    VYK_ASSIGN(const uint64_t size, file.size());
    // A name record holds a table's name and no value: read only as far as
    // the longest one reaches, so that a large first record is not read.
    TableLogReader reader(file, std::min<uint64_t>(size, log_record_size(kMaxStemBytes, 0)));
    Result<std::optional<LogRecord>> first = reader.next();
    if (!first) {
        if (is_log_damage(first.error())) return std::nullopt;
        return fail(std::move(first).error());
    }
    if (!*first || !(*first)->names_table) return std::nullopt;
    return std::move((*first)->key);
}

}  // namespace

std::string table_file_stem(std::string_view table) {
    std::string stem(table);
    std::replace_if(stem.begin(), stem.end(), [](char c) { return kReplacedInStems.find(c) != std::string_view::npos; }, '_');
    return stem;
}

TableFiles table_files(const std::string& dir, std::string_view table, std::span<const std::string> reserved) {
    const std::string base = dir + "/" + table_file_stem(table);
    const std::string data = base + ".wos";
    const std::string log = (table.empty() ? data : base) + ".wal";
    const std::string log_base = log.substr(0, log.size() - std::string_view(".wal").size());
    // The name equal to the log's stem ("" stands apart: its log is that of
    // ".wos"), or the reserved table whose stem that is.
    std::string default_owner = log_base.substr(dir.size() + 1);
    for (const std::string& name : reserved) {
        if (table_file_stem(name) == default_owner) default_owner = name;
    }
    std::string default_owner_data = dir + "/" + table_file_stem(default_owner) + ".wos";
    return {std::string(table), data, log, data + ".tmp", log_base + ".name", std::move(default_owner),
            std::move(default_owner_data)};
}

NativeWosBackend::NativeWosBackend(std::string dir, std::vector<std::string> reserved, SyncedLogs synced)
    : dir_(std::move(dir)), reserved_(std::move(reserved)), recorded_(std::move(synced)) {
    for (const auto& [log, length] : recorded_) recorded_logs_.insert(log);
}

Result<std::shared_ptr<NativeWosBackend>> NativeWosBackend::open(std::string dir, std::vector<std::string> reserved,
                                                                 SyncedLogs synced) {
    VYK_TRY(create_directories(dir));
    // Partial copies hold bytes still in their logs: litter at worst.
    (void)remove_partial_cut_copies(dir);
    return std::shared_ptr<NativeWosBackend>(
        new NativeWosBackend(std::move(dir), std::move(reserved), std::move(synced)));
}

bool NativeWosBackend::is_reserved(std::string_view table) const {
    return std::find(reserved_.begin(), reserved_.end(), table) != reserved_.end();
}

NativeWosBackend::PendingClaim& NativeWosBackend::PendingClaim::operator=(PendingClaim&& other) noexcept {
    if (this != &other) {
        if (backend_) backend_->take_back(store_);
        backend_ = std::exchange(other.backend_, nullptr);
        store_ = std::move(other.store_);
    }
    return *this;
}

NativeWosBackend::PendingClaim::~PendingClaim() {
    if (backend_) backend_->take_back(store_);
}

void NativeWosBackend::PendingClaim::keep() {
    if (backend_) store_->settled = true;
    backend_ = nullptr;
    store_.reset();
}

Status NativeWosBackend::open_table(std::string_view table, TableUse use, TailDamage tail_damage) {
    // Every logged write asks first: a table open for it answers without a
    // copy or a lock.
    bool ready = false;
    tables_.read(table, [&](const std::shared_ptr<GuardedStore>& guarded) {
        ready = use == TableUse::Read || guarded->settled.load();
    });
    if (ready) return {};
    VYK_TRY(store_for(table, use, tail_damage));
    return {};
}

Result<NativeWosBackend::PendingClaim> NativeWosBackend::open_for_write(std::string_view table) {
    bool ready = false;
    tables_.read(table, [&](const std::shared_ptr<GuardedStore>& guarded) { ready = guarded->settled.load(); });
    if (ready) return PendingClaim();
    std::shared_ptr<GuardedStore> pending;
    VYK_TRY(store_for(table, TableUse::Write, TailDamage::Cut, &pending));
    if (!pending) return PendingClaim();
    return PendingClaim(this, std::move(pending));
}

void NativeWosBackend::take_back(const std::shared_ptr<GuardedStore>& guarded) {
    MutexLock lock(open_mutex_);
    if (guarded->settled || !guarded->claimed) return;
    MutexLock store_lock(guarded->mutex);
    // Dropped meanwhile: the files went with the claim.
    if (!guarded->store) return;
    // An owner record that cannot be removed leaves the claim pending: the
    // next write settles it, or the next open releases it.
    if (!guarded->store->release_claim()) return;
    guarded->claimed = false;
}

void NativeWosBackend::keep_files_for(std::span<const std::string> tables) {
    MutexLock lock(open_mutex_);
    for (const std::string& table : tables) kept_logs_.insert_or_assign(table_files(dir_, table, reserved_).log, table);
}

const std::string* NativeWosBackend::kept_owner(const std::string& log) const {
    auto kept = kept_logs_.find(log);
    return kept == kept_logs_.end() ? nullptr : &kept->second;
}

Result<std::shared_ptr<NativeWosBackend::GuardedStore>> NativeWosBackend::store_for(
    std::string_view table, TableUse use, TailDamage tail_damage, std::shared_ptr<GuardedStore>* pending) {
    if (auto found = tables_.get(table)) {
        if (use == TableUse::Read || (*found)->settled.load()) return *std::move(found);
    }
    if (table.find('\0') != std::string_view::npos)
        return fail(err::Storage{"Table name holds a NUL byte and cannot name a file"});
    if (table.size() > kMaxStemBytes)
        return fail(err::Storage{"Table name of " + std::to_string(table.size()) +
                                 " bytes is too long to name its files (the limit is " +
                                 std::to_string(kMaxStemBytes) + " bytes)"});

    MutexLock lock(open_mutex_);
    if (auto found = tables_.get(table)) {
        GuardedStore& guarded = **found;
        if (use == TableUse::Write && !guarded.settled) {
            if (guarded.claimed) {
                // Another write's pending claim: this write stands on it.
                guarded.settled = true;
            } else {
                // The only store open on its log: claiming it takes
                // nobody's files.
                MutexLock store_lock(guarded.mutex);
                if (guarded.store) VYK_TRY(guarded.store->claim());
                guarded.claimed = true;
                if (pending) {
                    *pending = *found;
                } else {
                    guarded.settled = true;
                }
            }
        }
        return *std::move(found);
    }
    TableFiles files = table_files(dir_, table, reserved_);
    if (files.default_owner != table && is_reserved(files.default_owner))
        return fail(files_of_another_table(files, files.default_owner));
    const std::string* kept = kept_owner(files.log);
    const bool kept_by_name = kept && *kept == table;
    if (kept && !kept_by_name) {
        // Unless the owner record names this table: an earlier build let
        // another name take a kept table's files while they were empty.
        VYK_ASSIGN(const std::optional<std::string> recorded_owner, read_owner_record(files.owner_record));
        if (recorded_owner != table) return fail(files_of_another_table(files, *kept));
    }
    if (auto user = log_users_.find(files.log); user != log_users_.end()) {
        const std::shared_ptr<GuardedStore> other = *tables_.get(user->second);
        if (other->claimed) return fail(files_of_another_table(files, user->second));
        close_unclaimed(user->second, files.log);
    }
    std::string log = files.log;
    const std::string data = files.data;
    const auto recorded = recorded_.find(log_file_name(log));
    Result<std::unique_ptr<TableStore>> opening =
        TableStore::open(std::move(files), tail_damage,
                         recorded != recorded_.end() ? std::optional(recorded->second) : std::nullopt);
    if (!opening) {
        report_refusal(table, data, opening.error());
        return fail(std::move(opening).error());
    }
    std::unique_ptr<TableStore> opened = *std::move(opening);
    VYK_TRY(opened->note_log_recorded(recorded_logs_.contains(log_file_name(log))));
    // The store knows from here on.
    if (recorded != recorded_.end()) recorded_.erase(recorded);
    const bool owned = opened->owns_files() || is_reserved(table) || kept_by_name;
    const bool claims = use == TableUse::Write && !owned;
    if (claims) VYK_TRY(opened->claim());
    auto guarded = std::make_shared<GuardedStore>(std::move(opened));
    guarded->claimed = owned || claims;
    guarded->settled = owned || (claims && !pending);
    log_users_.emplace(std::move(log), table);
    tables_.insert(table, guarded);
    if (claims && pending) *pending = guarded;
    return guarded;
}

void NativeWosBackend::report_refusal(std::string_view table, const std::string& data, const EngineError& error) {
    if (!reporting_refusals_ || !is_damage_refusal(error)) return;
    std::string line = single_line("vyk: cannot open table '" + std::string(table) + "' (" + data +
                                   "): " + error.display());
    if (reported_.insert(line).second) write_stderr_line(line);
}

void NativeWosBackend::close_unclaimed(const std::string& table, const std::string& log) {
    const std::shared_ptr<GuardedStore> guarded = *tables_.take(table);
    MutexLock lock(guarded->mutex);
    guarded->store.reset();
    log_users_.erase(log);
}

Status NativeWosBackend::drop_table(std::string_view table) {
    VYK_ASSIGN(std::shared_ptr<GuardedStore> guarded, store_for(table, TableUse::Read));
    MutexLock open_lock(open_mutex_);
    MutexLock lock(guarded->mutex);
    // Another drop got here first: the files are gone or belong to a store
    // opened since, which this drop leaves alone.
    if (!guarded->store) return {};
    const TableFiles files = table_files(dir_, table, reserved_);
    if (recorded_logs_.contains(log_file_name(files.log)))
        return fail(err::Storage{"Table '" + std::string(table) + "' cannot be dropped yet: the last checkpoint " +
                                 "may record how far " + files.log + " was synced"});
    VYK_TRY(guarded->store->flush());
    guarded->store.reset();
    tables_.erase(table);
    log_users_.erase(files.log);
    if (const std::string* kept = kept_owner(files.log); kept && *kept == table) kept_logs_.erase(files.log);
    VYK_TRY(remove_file(files.compaction));
    VYK_TRY(remove_file(files.data));
    VYK_TRY(remove_file(files.log));
    VYK_TRY(remove_file(files.owner_record));
    return sync_directory(dir_);
}

Status NativeWosBackend::release_unused_claims() {
    std::vector<std::string> records;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dir_, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".name") records.push_back(entry->path().string());
    }
    if (error) return fail(EngineError::io(error.value()));
    Status outcome;
    const auto keep_first_failure = [&](Status status) {
        if (outcome && !status) outcome = std::move(status);
    };
    bool removed = false;
    MutexLock lock(open_mutex_);
    for (const std::string& record : records) {
        Result<std::optional<std::string>> owner = read_owner_record(record);
        if (!owner || !*owner) {
            if (!owner) keep_first_failure(fail(std::move(owner).error()));
            continue;
        }
        const TableFiles files = table_files(dir_, **owner, reserved_);
        // A record beside another table's log, or of a table in use or kept
        // by name, stays. One of another name than the table kept on its
        // log goes like any other when its files hold nothing.
        const std::string* kept = kept_owner(files.log);
        if (files.owner_record != record || log_users_.contains(files.log) || (kept && *kept == **owner)) continue;
        Result<bool> holds = files_hold_records(files);
        if (!holds || *holds) {
            if (!holds) keep_first_failure(fail(std::move(holds).error()));
            continue;
        }
        Status gone = remove_file(record);
        removed = removed || gone;
        keep_first_failure(std::move(gone));
    }
    if (removed) keep_first_failure(sync_directory(dir_));
    return outcome;
}

Result<std::vector<std::string>> NativeWosBackend::table_names() {
    // Openings, claims and drops wait meanwhile, so that each log is seen
    // either in use or with the files its owner left.
    MutexLock lock(open_mutex_);
    std::vector<std::string> names = tables_.keys();
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dir_, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind_error;
        if (entry->path().extension() != ".wal" || !entry->is_regular_file(kind_error)) continue;
        const std::string log = dir_ + "/" + entry->path().filename().string();
        if (log_users_.contains(log)) continue;
        VYK_ASSIGN(std::optional<std::string> owner, owner_of_log(log));
        if (owner) names.push_back(*std::move(owner));
    }
    if (error) return fail(EngineError::io(error.value()));
    return names;
}

Result<std::optional<std::string>> NativeWosBackend::owner_of_log(const std::string& log) const {
    const std::string name = log_file_name(log);
    const std::string stem = name.substr(0, name.size() - std::string_view(".wal").size());
    const TableFiles files = table_files(dir_, stem, reserved_);
    // Not a name the engine makes: a stem with a replaced character, or
    // too long.
    if (files.log != log || stem.size() > kMaxStemBytes) return std::nullopt;
    VYK_ASSIGN(std::optional<std::string> owner, read_owner_record(files.owner_record));
    if (!owner) {
        VYK_ASSIGN(owner, name_record_of(files.log));
    }
    if (!owner) {
        const std::string* kept = kept_owner(log);
        owner = kept ? *kept : files.default_owner;
    }
    // A record naming a table whose files lie elsewhere: no name can open
    // these, and the named table is listed by its own files.
    if (table_files(dir_, *owner, reserved_).log != log) return std::nullopt;
    return owner;
}

bool NativeWosBackend::has_table_files(std::string_view table) const {
    if (tables_.contains(table)) return true;
    std::error_code error;
    return std::filesystem::exists(table_files(dir_, table).log, error);
}

std::vector<std::shared_ptr<NativeWosBackend::GuardedStore>> NativeWosBackend::open_stores() const {
    std::vector<std::shared_ptr<GuardedStore>> stores;
    tables_.for_each([&](const std::string&, const std::shared_ptr<GuardedStore>& store) { stores.push_back(store); });
    return stores;
}

SyncedLogs NativeWosBackend::synced_logs(std::span<const std::string> leaving) {
    MutexLock lock(open_mutex_);
    std::unordered_set<std::string> left_out;
    for (const std::string& table : leaving) left_out.insert(log_file_name(table_files(dir_, table, reserved_).log));
    SyncedLogs logs;
    for (const auto& [log, synced] : recorded_) {
        if (!synced.may_be_stale && !left_out.contains(log)) logs.emplace(log, synced);
    }
    for (const auto& guarded : open_stores()) {
        MutexLock store_lock(guarded->mutex);
        if (!guarded->store) continue;
        const std::string log = log_file_name(guarded->store->files().log);
        if (left_out.contains(log)) continue;
        if (const std::optional<SyncedLength> synced = guarded->store->synced_length()) logs[log] = *synced;
    }
    return logs;
}

void NativeWosBackend::notes_recorded(const SyncedLogs& notes, bool durable) {
    MutexLock lock(open_mutex_);
    if (durable) recorded_logs_.clear();
    for (const auto& [log, synced] : notes) recorded_logs_.insert(log);
    for (const auto& guarded : open_stores()) {
        MutexLock store_lock(guarded->mutex);
        if (!guarded->store) continue;
        // A log that cannot be emptied now stays dirty: the next append
        // empties it first.
        (void)guarded->store->note_log_recorded(recorded_logs_.contains(log_file_name(guarded->store->files().log)));
    }
}

Status NativeWosBackend::flush_all() {
    for (const auto& guarded : open_stores()) {
        MutexLock lock(guarded->mutex);
        if (guarded->store) VYK_TRY(guarded->store->flush());
    }
    return {};
}

Status native_wos_drop_table(NativeWosBackend& backend, std::string_view table) { return backend.drop_table(table); }

Status native_wos_insert(NativeWosBackend& backend, std::string_view table, std::string_view key,
                         SharedBytes value) {
    return backend.with_table(table, TableUse::Write,
                              [&](TableStore& store) { return store.insert(key, std::move(value)); });
}

Status native_wos_insert_all(NativeWosBackend& backend, std::string_view table,
                             std::span<const SharedEntry> entries) {
    // The store keeps each value as a string of its own: the slices are
    // copied once, before the table's mutex is taken.
    std::vector<SharedBytes> values;
    values.reserve(entries.size());
    for (const SharedEntry& entry : entries) {
        values.push_back(make_shared_bytes(entry.value.bytes));
        VYK_TRY(TableStore::check_lengths(entry.key, values.back()));
    }
    return backend.with_table(table, TableUse::Write, [&](TableStore& store) -> Status {
        for (size_t i = 0; i < entries.size(); ++i) VYK_TRY(store.insert(entries[i].key, std::move(values[i])));
        return {};
    });
}

Result<SharedBytes> native_wos_get(NativeWosBackend& backend, std::string_view table, std::string_view key) {
    return backend.with_table(table, TableUse::Read, [&](TableStore& store) { return store.get(key); });
}

Result<bool> native_wos_delete(NativeWosBackend& backend, std::string_view table, std::string_view key) {
    return backend.with_table(table, TableUse::Write, [&](TableStore& store) -> Result<bool> {
        VYK_ASSIGN(const SharedBytes existing, store.get(key));
        VYK_TRY(store.insert(key, nullptr));
        return existing != nullptr;
    });
}

Result<bool> native_wos_delete_if(NativeWosBackend& backend, std::string_view table, std::string_view key,
                                  const std::function<Result<bool>(std::string_view stored)>& holds) {
    return backend.with_table(table, TableUse::Write, [&](TableStore& store) -> Result<bool> {
        VYK_ASSIGN(const SharedBytes existing, store.get(key));
        if (existing == nullptr) return false;
        VYK_ASSIGN(const bool held, holds(*existing));
        if (!held) return false;
        VYK_TRY(store.insert(key, nullptr));
        return true;
    });
}

Result<uint64_t> native_wos_count(NativeWosBackend& backend, std::string_view table) {
    return backend.with_table(table, TableUse::Read, [&](TableStore& store) -> Result<uint64_t> {
        uint64_t count = 0;
        VYK_TRY(store.visit_from({}, [&](std::string_view, std::string_view) {
            ++count;
            return true;
        }));
        return count;
    });
}

Result<uint64_t> native_wos_scan_bound(NativeWosBackend& backend, std::string_view table, uint64_t per_entry) {
    return backend.with_table(table, TableUse::Read,
                              [&](TableStore& store) -> Result<uint64_t> { return store.scan_bound(per_entry); });
}

Result<KvPairs> native_wos_scan_table(NativeWosBackend& backend, std::string_view table) {
    return backend.with_table(table, TableUse::Read, [&](TableStore& store) { return store.scan(); });
}

Status native_wos_visit_from(NativeWosBackend& backend, std::string_view table, std::string_view from,
                             const EntryVisitor& visit) {
    return backend.with_table(table, TableUse::Read, [&](TableStore& store) { return store.visit_from(from, visit); });
}

Status native_wos_flush(NativeWosBackend& backend) { return backend.flush_all(); }

}  // namespace vyk
